// ReshapeCS: the base layer through the three reshape tables (lookup entries 6144-9215, final 12-bit
// codes), placed at (gPlaceX, gPlaceY) on a canvas. Canvas samples outside the picture take the entry of
// code 0; the packer's mask never shows them.
//
// Resources: gBlY, gBlCb, gBlCr (12-bit codes), gTable -> gOutY, gOutCb, gOutCr.
void ReshapeThread(uint3 id)
{
    if (id.x >= gCanvasW || id.y >= gCanvasH)
        return;
    int qx = int(id.x) - int(gPlaceX);
    int qy = int(id.y) - int(gPlaceY);
    uint c = 0u;
    if (qx >= 0 && qy >= 0 && qx < int(gPicW) && qy < int(gPicH))
        c = gBlY[uint2(uint(qx), uint(qy))] >> 2;
    gOutY[uint2(id.x, id.y)] = uint(gTable[6144u + c]);

    if (id.x < (gCanvasW >> 1) && id.y < (gCanvasH >> 1)) {
        int cx = int(id.x) - int(gPlaceX >> 1);
        int cy = int(id.y) - int(gPlaceY >> 1);
        uint cb = 0u;
        uint cr = 0u;
        if (cx >= 0 && cy >= 0 && cx < int(gPicW >> 1) && cy < int(gPicH >> 1)) {
            cb = gBlCb[uint2(uint(cx), uint(cy))] >> 2;
            cr = gBlCr[uint2(uint(cx), uint(cy))] >> 2;
        }
        gOutCb[uint2(id.x, id.y)] = uint(gTable[7168u + cb]);
        gOutCr[uint2(id.x, id.y)] = uint(gTable[8192u + cr]);
    }
}
