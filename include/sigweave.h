/*
 * sigweave: Dolby Vision TV-led output tunnelled through 8-bit RGB HDMI.
 *
 * The host-facing C interface of sigweave.dll. All functions use the C calling convention and are
 * exported by their undecorated names. Integer results are 32-bit.
 */
#ifndef SIGWEAVE_H
#define SIGWEAVE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(SIGWEAVE_BUILDING)
#define SWV_API __declspec(dllexport)
#else
#define SWV_API __declspec(dllimport)
#endif
#define SWV_CALL __cdecl
#else
#define SWV_API __attribute__((visibility("default")))
#define SWV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version of this library: always 8. */
#define SWV_API_VERSION 8

/* Returns SWV_API_VERSION. May be called before anything else. */
SWV_API int32_t SWV_CALL swv_api_version(void);

/* Writes text to the library's log file only (never to the host's log callback). Null is ignored. */
SWV_API void SWV_CALL swv_log(const char* text);

/* ---------------------------------------------------------------------------------------------------
 * Tunnel instance
 * ------------------------------------------------------------------------------------------------- */

/* One tunnel per renderer, returned by swv_create. Opaque to the host. */
typedef struct swv_tunnel swv_tunnel;

/* Host log callback: level 1 warning, 2 info, 3 debug. The text is valid only during the call. The
 * callback is process-wide (the latest swv_create wins, any swv_destroy clears it) and may be called
 * from any library thread, also concurrently: it must be reentrant. */
typedef void(SWV_CALL* swv_log_callback)(void* user, int32_t level, const char* text);

/* Host state callback: the Dolby Vision output state changed; query it again (typically by redrawing).
 * Called on the tunnel's own notifier thread, about 100 ms after creation and then on every change. */
typedef void(SWV_CALL* swv_state_callback)(void* user);

/* Creates a tunnel on the device the host renders with (an ID3D11Device*). Both callbacks are optional;
 * user is passed back to them. Returns null for a null device, when another process owns the Dolby
 * Vision output, or when the GPU objects cannot be created (the log says why). */
SWV_API swv_tunnel* SWV_CALL swv_create(void* device, swv_log_callback log, swv_state_callback state,
                                        void* user);

/* Destroys a tunnel (null is ignored). Joins the notifier thread, may wait up to 5 s when this was the
 * last tunnel and the display is being restored, and clears the process's log callback. */
SWV_API void SWV_CALL swv_destroy(swv_tunnel* tunnel);

/* ---------------------------------------------------------------------------------------------------
 * Rendering
 * ------------------------------------------------------------------------------------------------- */

/* DvLayerDesc.kind */
#define SWV_LAYER_TEXTURE 0 /* texture: the decoder's P010 ID3D11Texture2D (a texture array is allowed) */
#define SWV_LAYER_P010_PLANES                                                                                \
    1 /* two CPU planes: 16-bit luma, interleaved 16-bit Cb/Cr, samples in the high 10 bits */
#define SWV_LAYER_YUV_PLANES 2 /* three CPU planes of 16-bit samples, 10-bit values in the low bits */

/* One decoded layer. Width and height are luma pixels; odd values are used with the lowest bit cleared. */
typedef struct DvLayerDesc {
    int32_t kind;          /* SWV_LAYER_* ; any other value is refused */
    uint32_t width;        /* luma width, >= 2 */
    uint32_t height;       /* luma height, >= 2 */
    void* texture;         /* kind 0: ID3D11Texture2D* of format P010 on the tunnel's device */
    uint32_t arraySlice;   /* kind 0: array slice holding the picture */
    const void* planes[3]; /* kinds 1, 2: luma; Cb/Cr (kind 1) or Cb (kind 2); Cr (kind 2 only) */
    int64_t pitches[3]; /* bytes between rows: luma >= 2*width; kind 1 chroma >= 2*width; kind 2 >= width */
} DvLayerDesc;

/* Where the video goes in the output picture, in output pixels; right and bottom are exclusive. All four
 * values must be even and inside the back buffer. */
typedef struct DvVideoRect {
    uint32_t left;
    uint32_t top;
    uint32_t right;
    uint32_t bottom;
} DvVideoRect;

/* swv_render flags */
#define SWV_RENDER_DIRECT 1 /* pack straight into the back buffer (no GUI texture, swv_finish returns 1) */

/* Packs one frame. metadata is FFmpeg's Dolby Vision frame side data (copied; may be freed after the
 * call); enhancementLayer and videoRect may be null; backBuffer is the swap chain's ID3D11Texture2D in
 * R8G8B8A8_UNORM or B8G8R8A8_UNORM. Returns 1 when a picture was packed, 0 otherwise (keep showing the
 * previous picture). */
SWV_API int32_t SWV_CALL swv_render(swv_tunnel* tunnel, const uint8_t* metadata, size_t metadataSize,
                                    const DvLayerDesc* baseLayer, const DvLayerDesc* enhancementLayer,
                                    void* backBuffer, int32_t flags, const DvVideoRect* videoRect);

/* After a successful non-direct swv_render: stores a borrowed (no reference added) transparent
 * R8G8B8A8_UNORM ID3D11Texture2D* of the video's size into *outTexture for the host's GUI. It stays valid
 * until a later call has to resize it, or swv_destroy. Returns 1, or 0 when no GUI texture is offered. */
SWV_API int32_t SWV_CALL swv_gui_texture(swv_tunnel* tunnel, void** outTexture);

/* Completes the frame into the back buffer, blending the GUI when guiDrawn is non-zero. Returns 1 when
 * the back buffer holds the frame, 0 otherwise. */
SWV_API int32_t SWV_CALL swv_finish(swv_tunnel* tunnel, int32_t guiDrawn, void* backBuffer);

/* ---------------------------------------------------------------------------------------------------
 * Frame options and frame status (versioned records: size and version first)
 * ------------------------------------------------------------------------------------------------- */

#define SWV_FRAME_OPTIONS_V1_SIZE 48
#define SWV_FRAME_OPTIONS_V2_SIZE 56
#define SWV_FRAME_STATUS_V1_SIZE 40
#define SWV_FRAME_STATUS_V2_SIZE 48

typedef struct DvFrameOptions {
    uint32_t size;                /* 48 (version 1) or 56 (version 2) */
    uint32_t version;             /* 1 or 2 */
    double presentationTime;      /* playback position in seconds; non-finite values are ignored */
    uint64_t streamId;            /* identifies the file or stream; a change marks a discontinuity */
    uint32_t topLeft;             /* [0, 1] top-left chroma siting */
    uint32_t fullFrameActiveArea; /* [0, 1] 1: the whole output is active picture; 0: the video rectangle */
    float guiPeak;                /* [10, 1000] cd/m2, finite; default 200 */
    uint32_t upgradeMode;         /* [0, 3] when to add the default extension blocks */
    uint32_t referencePeakPq;     /* [0, 4095] 12-bit PQ code used by upgrade mode 3 */
    uint32_t reserved0;           /* must be 0 */
    uint32_t spareFlag;           /* version 2: [0, 1], stored only */
    uint32_t reserved1;           /* version 2: must be 0 */
} DvFrameOptions;

typedef struct DvFrameStatus {
    uint32_t size;                /* the caller sets 40 (version 1) or 48 (version 2) */
    uint32_t version;             /* the caller sets 1 or 2 */
    uint32_t sourceHadLevel254;   /* the blob carried a level 254 block */
    uint32_t carriesLevel254;     /* the sent metadata carries a level 254 block */
    uint32_t addedDefaultBlocks;  /* the default extension blocks were added */
    uint32_t enhancementComposed; /* the enhancement layer took part in the picture */
    uint16_t activeArea[4];       /* level 5 offsets left, right, top, bottom; all 0 without level 5 */
    uint32_t sceneRefresh;        /* the frame's metadata was marked as a scene refresh */
    float guiPeak;                /* GUI peak in use, cd/m2 */
    uint32_t mode;                /* version 2: 1 reshape, 2 compose-standard */
    uint32_t reserved;            /* version 2: 0 */
} DvFrameStatus;

/* Options apply from the next swv_render on. Returns 1 when accepted, 0 (nothing changed) otherwise. */
SWV_API int32_t SWV_CALL swv_set_frame_options(swv_tunnel* tunnel, const DvFrameOptions* options);

/* The caller fills size and version. Returns 1 when filled from the last packed frame, 0 before the first
 * packed frame or for an unknown size/version pair. */
SWV_API int32_t SWV_CALL swv_get_frame_status(swv_tunnel* tunnel, DvFrameStatus* status);

/* ---------------------------------------------------------------------------------------------------
 * Display state and Windows colour control
 * ------------------------------------------------------------------------------------------------- */

#define SWV_DISPLAY_TARGET_BYTES 96
#define SWV_DISPLAY_REASON_BYTES 160

/* One snapshot of what decides whether a television is in a known SDR state. */
typedef struct DvDisplayState {
    int32_t eligibility;  /* 0 eligible SDR; 1 Windows HDR on; 2 WCG output unverified; 3 driver or DXGI
                             report HDR output; 4 not one NVIDIA HDMI target; 5 eligible once the user
                             vouches for the fingerprint; -1 colour state unavailable */
    int32_t colourSource; /* 1 modern Windows query, 2 legacy query, 3 SDR verified by fallback, 0 unread */
    int32_t windowsColourMode; /* 0 SDR, 1 WCG, 2 HDR, -1 unread, -2 ambiguous (cloned) */
    int32_t driverHdrMode;     /* the driver's HDR mode (0 off, 2 HDR10, 4 SDR, 7 Dolby Vision), -1 unread */
    int32_t driverOutputMode;  /* 0 SDR, 1 HDR10, -1 unread */
    int32_t dxgiColourSpace;   /* 0 sRGB, 2 HDR10, -1 other or not determined */
    char target[SWV_DISPLAY_TARGET_BYTES]; /* "GDI name [manufacturer:product]", zero-terminated */
    char reason[SWV_DISPLAY_REASON_BYTES]; /* the class text ("sdr-verified", "windows-hdr-on", ...) */
} DvDisplayState;

#if defined(__cplusplus)
static_assert(sizeof(DvDisplayState) == 280, "DvDisplayState is six 32-bit ints and two texts");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(DvDisplayState) == 280, "DvDisplayState is six 32-bit ints and two texts");
#endif

/* Switches Windows HDR of the monitor (an HMONITOR) for the player's own output scheme: request 1 on, 0
 * off, negative only reports. Returns 2 when Windows HDR is (now) on, 1 when off, 0 when the display does
 * not support it, -1 for a null or unknown monitor or an unread state. */
SWV_API int32_t SWV_CALL swv_windows_hdr(void* monitor, int32_t request);

/* The content type the television is told in the AVI InfoFrame: index 0 no IT content, 1 graphics, 2 game,
 * 3 photo, 4 cinema; 7 or negative only reports. Returns the index in effect before the call (7: not
 * overridden or another value), -1 when the monitor, the driver or its InfoFrame cannot be read, -2 for
 * an index above 4 or a refused write. */
SWV_API int32_t SWV_CALL swv_content_type(void* monitor, int32_t index);

/* ---------------------------------------------------------------------------------------------------
 * Dolby Vision output
 * ------------------------------------------------------------------------------------------------- */

/* swv_output actions */
#define SWV_OUTPUT_ACTION_LEAVE 0   /* end Dolby Vision output */
#define SWV_OUTPUT_ACTION_ENTER 1   /* want Dolby Vision output (every frame while wanted) */
#define SWV_OUTPUT_ACTION_CARRIER 2 /* the SDR carrier picture of the asked size is shown */

/* swv_output statuses */
#define SWV_OUTPUT_OFF 0             /* output off */
#define SWV_OUTPUT_SWITCHING 1       /* switching or pending */
#define SWV_OUTPUT_ON 2              /* Dolby Vision on; *out = width | (uint64_t)height << 32 */
#define SWV_OUTPUT_LEAVING 3         /* leaving, or the video moved to another display */
#define SWV_OUTPUT_INVALID 4         /* invalid arguments, or the request ended without output */
#define SWV_OUTPUT_MAPPED 5          /* mapped without a forced display switch (no verified mode) */
#define SWV_OUTPUT_CONTROL_FAILED 6  /* output control failed for this process */
#define SWV_OUTPUT_WAITING_CARRIER 7 /* show an SDR picture of *out = width | (uint64_t)height << 32 */
#define SWV_OUTPUT_STATE_REJECTED 8  /* the display state was rejected */

/* Asks for Dolby Vision output on the monitor (an HMONITOR) of the video at fps (1 < fps <= 240) with a
 * size request (0 the television's choice, 1920, 3840, or -3840), or its end (action 0). Never waits for
 * the display: a background worker switches it. out (may be null) receives the size for statuses 2 and 7,
 * else 0. A final status (4, 5, 8) is repeated until the tunnel sends action 0. */
SWV_API int32_t SWV_CALL swv_output(swv_tunnel* tunnel, int32_t action, void* monitor, double fps,
                                    int32_t size, uint64_t* out);

/* 1 when the output is idle (also before any tunnel made the output switch), 0 while busy, -1 when output
 * control failed for this process. */
SWV_API int32_t SWV_CALL swv_output_idle(void);

/* Takes a state snapshot of the monitor's display now (synchronous). Returns its class (0 eligible; see
 * DvDisplayState.eligibility), 4 when the monitor has no GDI name, -1 for a null out or a failure. */
SWV_API int32_t SWV_CALL swv_check_output(void* monitor, DvDisplayState* out);

/* The same without waiting: the cached class of the monitor when at most 2 s old and force is 0, else
 * -2 (reason "checking") while a query runs in the background. 4 when the monitor has no GDI name, -1 for
 * a null out or a failure. */
SWV_API int32_t SWV_CALL swv_poll_output(void* monitor, int32_t force, DvDisplayState* out);

/* The user's word that a display whose Windows colour state cannot be read is in SDR. operation 0 clears
 * it (monitor ignored), 1 sets it for the monitor from buffer (64 lowercase hexadecimal digits and a zero,
 * size 65), 2 copies the monitor's last fingerprint (65 bytes, zero-terminated; size > 64) when at most
 * 30 s old, 3 does nothing. Returns 1 when done, 0 when refused. */
SWV_API int32_t SWV_CALL swv_unknown_sdr(void* monitor, int32_t operation, char* buffer, int32_t size);

/* Restores what a previous session left on the display. Returns 1 when nothing is left or it was
 * restored, 0 otherwise (another player owns it, or the restore failed). */
SWV_API int32_t SWV_CALL swv_remove_leftover(void);

/* Output options: bit 1 (value 2) gives televisions without 2160p60 Dolby Vision 1080p at 50/59.94/60 Hz.
 * detail1 and detail2 are not used. */
SWV_API void SWV_CALL swv_set_options(int32_t options, int32_t detail1, int32_t detail2);

/* ---------------------------------------------------------------------------------------------------
 * Diagnostics
 * ------------------------------------------------------------------------------------------------- */

/* swv_diag kinds: the player's playback events, for the library's own record of a hang. */
#define SWV_DIAG_ATTACH 0  /* value: the player's top-level window (HWND) */
#define SWV_DIAG_DETACH 1  /* value ignored */
#define SWV_DIAG_PLAYING 2 /* value ignored */
#define SWV_DIAG_PAUSED 3  /* value ignored */
#define SWV_DIAG_SEEK 4    /* value ignored */
#define SWV_DIAG_PICTURE 5 /* value: the picture's presentation time in 100-ns units */

/* Reports a playback event; other kinds are ignored. The first attach in a process writes the system
 * report into the log, installs the crash filter and starts the watchdog thread, which writes a line when
 * the window stops answering or pictures stop while playing and records the call stacks of every thread
 * (rundll32 DvDiagDump) after 8 s stuck. */
SWV_API void SWV_CALL swv_diag(uint32_t kind, uint64_t value);

/* swv_monitor_gpu results */
#define SWV_GPU_NONE 0   /* null monitor, no DXGI, or no adapter output shows the monitor */
#define SWV_GPU_NVIDIA 1 /* an NVIDIA adapter, and its driver knows the display */
#define SWV_GPU_AMD 2
#define SWV_GPU_INTEL 3
#define SWV_GPU_OTHER                                                                                        \
    4 /* another vendor, or an NVIDIA display its driver does not know (virtual, remote)                     \
       */

/* Which adapter drives the monitor (an HMONITOR). With a buffer and a positive size, the buffer receives the
 * adapter's description in UTF-8 (with " (virtual or remote display)" for an NVIDIA display the driver
 * does not know), cut on a character boundary to size - 1 bytes and zero-terminated; it is an empty text
 * when nothing matches. A negative size is refused: 0, and the buffer is not touched. */
SWV_API int32_t SWV_CALL swv_monitor_gpu(void* monitor, char* buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* SIGWEAVE_H */
