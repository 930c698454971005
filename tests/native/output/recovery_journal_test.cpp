// The recovery record's byte layout and the journal files: validity rules, the journal/marker choice,
// the on-disk comparison that guards deletion, and what a failed or interrupted save leaves behind.
#include "platform/temp_folder.h"

#include "sigweave/log/log.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/platform/posix/posix_files.h"
#include "sigweave/platform/processes_fake.h"
#include "sigweave/platform/test_ports.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace SIGWEAVE {
namespace {

using testing::CTempFolder;
using testing::ReadAll;

// Checks the record first as plain bytes, by setting fields and reading the buffer back at fixed
// offsets, and then the journal that stores it. The journal works on real files in a temporary
// folder, reached through a wrapper that counts calls and can fail a chosen one, with a fake
// process table deciding who owns a record. Tests put files in place through Save and SaveAttempt
// or write them directly, then compare Load, MatchesDisk, Clear and the bytes on disk. Since
// faults are addressed by call number, the order and number of file calls matter to several tests.
constexpr uint32_t kPid = 4321;
constexpr uint64_t kStartTime = 0x01DC'1234'5678'9ABCull;
// Compared with the log text literally, so a change of wording in the journal has to be made here
// too or the refusal counts drop to zero.
constexpr char kRefusal[] =
    "Dolby Vision output: restore state could not be saved; refusing further display changes.";

// The length is given explicitly because the record is full of zero bytes. It must not exceed the
// record's 656 bytes; a smaller value yields what an older version stores.
std::string Bytes(const DvRecoveryRecord& record, size_t length) {
    return {reinterpret_cast<const char*>(record.Bytes().data()), length};
}

// Reads little-endian. The step through uint8_t matters where char is signed: byte 0x86 would
// otherwise widen to 0xFFFFFF86 and spoil the upper bytes.
uint32_t U32At(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// ---- the record ----

TEST(RecoveryRecord, FieldsLandAtTheirDocumentedOffsets) {
    DvRecoveryRecord r;
    r.SetMagic(kDvRecoveryMagicV3);
    // Every byte of the value differs, so a wrong byte order or a shifted offset shows up in the
    // comparison.
    r.SetOwnerPid(0x11223344);
    r.SetOwnerStartTime(0x0102030405060708ull);
    r.SetDisplayId(0x80061086);
    r.SetGdiName(L"\\\\.\\DISPLAY2");
    // The HDR block follows the 64-byte name that starts at 20, so it begins at 84 and its byte 8
    // is found at 92.
    std::array<std::byte, 52> hdr{};
    hdr[8] = std::byte{7}; // HDR mode
    r.SetSavedHdr(hdr);
    // This block begins at 84 + 52 = 136, which puts bytes 8, 12 and 16 at 144, 148 and 152. It
    // ends at 160, where the flag bytes start.
    std::array<std::byte, 24> colour{};
    colour[8] = std::byte{1};  // format
    colour[9] = std::byte{3};  // colorimetry
    colour[10] = std::byte{1}; // dynamic range
    colour[12] = std::byte{3}; // bpc
    colour[16] = std::byte{1}; // policy
    r.SetSavedColour(colour);
    r.SetColourChanged(true);
    r.SetModeChanged(true);
    // The desktop mode occupies 164 to 383: its size field is read at 232, and width, height and
    // frequency at 336, 340 and 348. The physical path begins directly after it at 384.
    DvDevModeW mode;
    mode.SetDmSize(220);
    mode.SetWidth(3840);
    mode.SetHeight(2160);
    mode.SetFrequency(60);
    r.SetSavedDesktop(mode);
    r.SetPhysicalPath(L"\\\\?\\DISPLAY#GSM1234#5&abc");
    r.SetEdidManufactureId(0x6D1E);
    r.SetEdidProductCodeId(0x7788);
    r.SetConnectorInstance(2);
    r.SetWcgFlags(7);
    r.SetWcgSnapshotMode(3);

    const std::string b = Bytes(r, 656);
    EXPECT_EQ(b.substr(0, 4), "3VDV");
    EXPECT_EQ(U32At(b, 4), 0x11223344u);
    // The 64-bit start time is stored low half first, so 0x05060708 comes at 8 and 0x01020304 at
    // 12.
    EXPECT_EQ(U32At(b, 8), 0x05060708u);
    EXPECT_EQ(U32At(b, 12), 0x01020304u);
    EXPECT_EQ(U32At(b, 16), 0x80061086u);
    // Six bytes are three UTF-16 units. The explicit length keeps the embedded zeros, which would
    // end a plain literal early.
    EXPECT_EQ(b.substr(20, 6), std::string("\\\0\\\0.\0", 6));
    EXPECT_EQ(U32At(b, 92), 7u);
    EXPECT_EQ(b[144], 1);
    EXPECT_EQ(b[145], 3);
    EXPECT_EQ(b[146], 1);
    EXPECT_EQ(U32At(b, 148), 3u);
    EXPECT_EQ(U32At(b, 152), 1u);
    EXPECT_EQ(std::string(b.substr(160, 4)), std::string("\1\0\1\0", 4));
    // The size field has 16 bits; the mask drops the two bytes of the field behind it.
    EXPECT_EQ(U32At(b, 232) & 0xFFFF, 220u);
    EXPECT_EQ(U32At(b, 336), 3840u);
    EXPECT_EQ(U32At(b, 340), 2160u);
    EXPECT_EQ(U32At(b, 348), 60u);
    EXPECT_EQ(b.substr(384, 4), std::string("\\\0\\\0", 4));
    // Two 16-bit ids share these four bytes: the manufacturer 0x6D1E is the low half and the
    // product 0x7788 the high half.
    EXPECT_EQ(U32At(b, 640), 0x77886D1Eu);
    EXPECT_EQ(U32At(b, 644), 2u);
    EXPECT_EQ(U32At(b, 648), 7u);
    EXPECT_EQ(U32At(b, 652), 3u);

    EXPECT_EQ(r.SavedHdrMode(), 7u);
    EXPECT_EQ(r.SavedBpc(), 3);
    EXPECT_EQ(r.GdiName(), L"\\\\.\\DISPLAY2");
    EXPECT_EQ(r.PhysicalPath(), L"\\\\?\\DISPLAY#GSM1234#5&abc");
}

// The name field holds 32 units and the path field 128, and the last unit is kept for the zero. So
// 40 characters come back as 31 and 200 as 127.
TEST(RecoveryRecord, TextFieldsAreTruncatedInsideTheirTerminator) {
    DvRecoveryRecord r;
    r.SetGdiName(std::wstring(40, L'A'));
    r.SetPhysicalPath(std::wstring(200, L'p'));
    EXPECT_EQ(r.GdiName(), std::wstring(31, L'A'));
    EXPECT_TRUE(r.GdiNameTerminated());
    EXPECT_EQ(r.PhysicalPath(), std::wstring(127, L'p'));
    EXPECT_TRUE(r.PhysicalPathTerminated());
    // A cut never keeps half of a surrogate pair: U+1F600 would need units 31 and 32, and 31 fit.
    r.SetGdiName(std::wstring(30, L'A') + L"\U0001F600");
    EXPECT_EQ(r.GdiName(), std::wstring(30, L'A'));
    // Looks at bytes 80 to 83, the last two units of the name field. Both must be zero; a lone
    // first half of the pair would show in the first of them.
    EXPECT_EQ(Bytes(r, 656).substr(20 + 2 * 30, 4), std::string(4, '\0'));
    // A shorter name replaces a longer one completely (no tail of the old one after the zero).
    r.SetGdiName(L"B");
    EXPECT_EQ(Bytes(r, 656).substr(20, 64), std::string("B\0", 2) + std::string(62, '\0'));

    // Raw bytes without a zero unit (as a damaged or foreign file has them) are seen as unterminated.
    std::string raw(656, '\0');
    // Bytes 20 to 83 are the whole name field, so no zero unit is left inside it.
    for (size_t i = 20; i < 84; ++i) {
        raw[i] = 'x';
    }
    const DvRecoveryRecord unterminated =
        DvRecoveryRecord::FromBytes(std::as_bytes(std::span(raw.data(), raw.size())));
    EXPECT_FALSE(unterminated.GdiNameTerminated());
    // Reading stops at the end of the field after 32 units and does not run on into the HDR bytes
    // at 84.
    EXPECT_EQ(unterminated.GdiName().size(), 32u);
}

// A saved mode is usable when its size lies between 188 and 220, it has no driver extra bytes, and
// width, height and frequency are all non-zero. The lower limit matches the layout: the frequency
// sits at 348 - 164 = 184 and takes four bytes, so a structure of 188 bytes just includes it.
TEST(RecoveryRecord, SavedDesktopRestorableRule) {
    struct Case {
        const char* name;
        uint16_t dmSize;
        uint16_t driverExtra;
        uint32_t width, height, frequency;
        bool restorable;
    };
    // Each refused row breaks a single condition and keeps the others valid, so a failure points
    // to the rule that was lost.
    const Case cases[] = {
        {"full DEVMODEW", 220, 0, 3840, 2160, 60, true},
        {"shortest accepted size", 188, 0, 1920, 1080, 24, true},
        {"size below 188", 187, 0, 1920, 1080, 60, false},
        {"size above 220", 221, 0, 1920, 1080, 60, false},
        {"size zero (never read)", 0, 0, 1920, 1080, 60, false},
        {"driver extra bytes", 220, 4, 1920, 1080, 60, false},
        {"zero width", 220, 0, 0, 1080, 60, false},
        {"zero height", 220, 0, 1920, 0, 60, false},
        {"zero frequency", 220, 0, 1920, 1080, 0, false},
    };
    for (const Case& c : cases) {
        DvDevModeW mode;
        mode.SetDmSize(c.dmSize);
        mode.SetDmDriverExtra(c.driverExtra);
        mode.SetWidth(c.width);
        mode.SetHeight(c.height);
        mode.SetFrequency(c.frequency);
        EXPECT_EQ(DvSavedDesktopRestorable(mode), c.restorable) << c.name;
    }
}

TEST(RecoveryRecord, RestoreModeIsBuiltFreshFromTheThreeValues) {
    DvDevModeW saved;
    // Fills every field with a recognisable value, so anything copied over besides width, height
    // and frequency makes the final comparison fail.
    for (std::byte& b : saved.MutableBytes()) {
        b = std::byte{0xA5}; // everything the driver filled in
    }
    saved.SetDmSize(188);
    saved.SetWidth(2560);
    saved.SetHeight(1440);
    saved.SetFrequency(120);

    const DvDevModeW mode = DvDesktopModeForRestore(saved);
    DvDevModeW expected;
    // The full size is expected although the saved mode says 188: the size is set anew and not
    // taken over.
    expected.SetDmSize(220);
    expected.SetDmFields(0x580000);
    expected.SetWidth(2560);
    expected.SetHeight(1440);
    expected.SetFrequency(120);
    EXPECT_EQ(mode, expected);
}

// ---- the journal ----

class RecoveryJournal : public ::testing::Test {
protected:
    // Members are built in the order written and destroyed in reverse. The folder comes first
    // because the files object needs its path, and it outlives everything that writes into it.
    CTempFolder m_temp;
    CDvPosixFiles m_realFiles{m_temp.Path() / "drives"};
    // Passes calls on to the real files while counting them, so a test can fail a particular call
    // or check which ones were made.
    CDvFaultyFiles m_files{m_realFiles};
    CDvVirtualClock m_clock;
    CDvFixedEnvironment m_environment{kPid};
    // Shared by all fake processes of a test, so the journal can look up other owners that the
    // test creates beside m_process.
    std::shared_ptr<CDvFakeKernel> m_kernel = std::make_shared<CDvFakeKernel>();
    CDvFakeProcess m_process{m_kernel, kPid, kStartTime};
    // The log writes through the real files, so faults injected for the journal leave it alone.
    DvSystem m_logSystem{&m_clock, &m_realFiles, &m_environment, &m_process};
    DvLog m_log{m_logSystem};
    // Filled by position; the null entries are ports these tests leave out, and the log has to
    // stay in the last place.
    DvSystem m_system{&m_clock, &m_files, &m_environment, &m_process, nullptr, nullptr, nullptr, &m_log};
    CDvRecoveryJournal m_journal{m_system};

    std::filesystem::path ProgramData() { return m_temp.Path() / "pd"; }
    std::filesystem::path Folder() { return ProgramData() / "mpv-Velmor-DV"; }
    std::filesystem::path JournalFile() { return Folder() / "output-state.bin"; }
    std::filesystem::path MarkerFile() { return Folder() / "output-state.bin.restore-attempt"; }
    std::string Logged() { return ReadAll(ProgramData() / "LumaForge" / "mpv-dv.log"); }
    // Counts over the whole log of the test and not since the last call, which is why the tests
    // below carry a running total.
    size_t RefusalLines() {
        const std::string log = Logged();
        size_t count = 0;
        for (size_t at = log.find(kRefusal); at != std::string::npos; at = log.find(kRefusal, at + 1)) {
            ++count;
        }
        return count;
    }

    void SetUp() override {
        std::filesystem::create_directories(ProgramData());
        // The journal object already exists at this point; that works because it looks the
        // variable up when a path is needed.
        m_environment.Set(L"PROGRAMDATA", DvWideFromUtf8(ProgramData().string()));
    }

    // A complete record of this process for a target, in a version.
    DvRecoveryRecord Record(uint32_t displayId, int version = 3) {
        // Supplies the process id, start time and zeroed remainder, so two calls with the same
        // arguments give equal records.
        DvRecoveryRecord r = m_journal.NewRecord();
        r.SetMagic(version == 1   ? kDvRecoveryMagicV1
                   : version == 2 ? kDvRecoveryMagicV2
                                  : kDvRecoveryMagicV3);
        r.SetDisplayId(displayId);
        r.SetGdiName(L"\\\\.\\DISPLAY1");
        // Fields an older version does not store are left at zero, so such a record equals what
        // comes back from its shorter file.
        if (version >= 2) {
            r.SetPhysicalPath(L"\\\\?\\DISPLAY#TVX0042#4&1a2b#{e6f07b5f}");
            r.SetEdidManufactureId(0x4D10);
            r.SetEdidProductCodeId(0x0042);
            r.SetConnectorInstance(1);
        }
        if (version >= 3) {
            r.SetWcgFlags(5);
            r.SetWcgSnapshotMode(1);
        }
        return r;
    }

    void WriteFile(const std::filesystem::path& path, const DvRecoveryRecord& record) {
        // Goes straight to disk, without the journal's validity check and without being counted or
        // failed by m_files. StoredLength cuts the bytes to the record's version.
        testing::WriteAll(path, Bytes(record, record.StoredLength()));
    }
};

// The variable is used when it holds 1 to 259 characters; unset, empty or longer values fall back
// to C:\ProgramData. One journal object serves all rows, so the paths must follow each change of
// the variable.
TEST_F(RecoveryJournal, FolderFollowsTheProgramDataRule) {
    struct Case {
        const char* name;
        // Keeps an unset variable apart from one set to an empty string; both must lead to the
        // same default.
        std::optional<std::wstring> programData;
        std::wstring folder;
    };
    const std::wstring long259(259, L'x');
    const Case cases[] = {
        {"set", L"D:\\Data", L"D:\\Data\\mpv-Velmor-DV"},
        {"unset", std::nullopt, L"C:\\ProgramData\\mpv-Velmor-DV"},
        {"empty", L"", L"C:\\ProgramData\\mpv-Velmor-DV"},
        {"259 characters", long259, long259 + L"\\mpv-Velmor-DV"},
        {"260 characters", std::wstring(260, L'x'), L"C:\\ProgramData\\mpv-Velmor-DV"},
    };
    for (const Case& c : cases) {
        if (c.programData) {
            m_environment.Set(L"PROGRAMDATA", *c.programData);
        } else {
            m_environment.Unset(L"PROGRAMDATA");
        }
        EXPECT_EQ(m_journal.JournalPath(), c.folder + L"\\output-state.bin") << c.name;
        EXPECT_EQ(m_journal.MarkerPath(), c.folder + L"\\output-state.bin.restore-attempt") << c.name;
    }
}

TEST_F(RecoveryJournal, NewRecordIsOwnedByThisProcessAndOtherwiseZero) {
    const DvRecoveryRecord r = m_journal.NewRecord();
    // A default record is all zero, so the comparison also proves that NewRecord sets nothing
    // beyond the magic and the owner.
    DvRecoveryRecord expected;
    expected.SetMagic(kDvRecoveryMagicV3);
    expected.SetOwnerPid(kPid);
    expected.SetOwnerStartTime(kStartTime);
    EXPECT_EQ(r, expected);
}

TEST_F(RecoveryJournal, SavesEachVersionInItsOwnLengthThroughATemporaryFile) {
    struct Case {
        uint32_t magic;
        size_t length;
    };
    const Case cases[] = {{kDvRecoveryMagicV1, 384}, {kDvRecoveryMagicV2, 648}, {kDvRecoveryMagicV3, 656}};
    for (const Case& c : cases) {
        // Built as version 3 and then relabelled, so with the two older magics there are non-zero
        // bytes past the stored length. The file comparison shows that they are cut off: 384 ends
        // before the physical path and 648 before the WCG fields.
        DvRecoveryRecord r = Record(9);
        r.SetMagic(c.magic);
        ASSERT_TRUE(m_journal.Save(r));
        EXPECT_EQ(ReadAll(JournalFile()), Bytes(r, c.length)) << std::hex << c.magic;
    }
    // The journal itself is only ever the target of a rename, never written in place.
    for (const CDvFaultyFiles::Call& call : m_files.Calls()) {
        if (call.op == DvFileOp::WriteThrough) {
            // A direct write to the journal could leave it half written; with the temporary name,
            // the old journal stays whole until the rename.
            EXPECT_TRUE(call.path.ends_with(L"output-state.bin.tmp"));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(Folder() / "output-state.bin.tmp"));

    ASSERT_TRUE(m_journal.SaveAttempt(Record(10)));
    EXPECT_EQ(ReadAll(MarkerFile()), Bytes(Record(10), 656));
    // The rename must be the last step, after the temporary file is complete. The call records the
    // source path, hence the .tmp name in the next check.
    EXPECT_EQ(m_files.Calls().back().op, DvFileOp::ReplaceRename);
    EXPECT_TRUE(m_files.Calls().back().path.ends_with(L"output-state.bin.restore-attempt.tmp"));
    EXPECT_EQ(RefusalLines(), 0u);
}

TEST_F(RecoveryJournal, ARecordNoReaderWouldAcceptIsNeverSaved) {
    // Writing it would replace the last good record (the only copy of the display's original state)
    // with a file that every later Load rejects, while the caller goes on to change the display.
    struct Case {
        const char* name;
        std::function<DvRecoveryRecord(DvRecoveryRecord)> make;
    };
    // Patches a stored byte directly, because the flag setters take a bool and could not produce
    // the value 2.
    const auto raw = [](size_t at, uint8_t value) {
        return [=](DvRecoveryRecord r) {
            std::array<std::byte, DvRecoveryRecord::kSize> bytes;
            std::copy(r.Bytes().begin(), r.Bytes().end(), bytes.begin());
            bytes[at] = std::byte{value};
            return DvRecoveryRecord::FromBytes(bytes);
        };
    };
    const Case cases[] = {
        {"unknown magic",
         [](DvRecoveryRecord r) {
             r.SetMagic(0x12345678);
             return r;
         }},
        {"the current record before any NewRecord (all zero)",
         [](DvRecoveryRecord) { return DvRecoveryRecord(); }},
        {"wcgFlags without the captured bit",
         [](DvRecoveryRecord r) {
             r.SetWcgFlags(kDvWcgWasEnabled);
             return r;
         }},
        {"modeChanged byte 2", raw(DvRecoveryRecord::kModeChanged, 2)},
    };
    const DvRecoveryRecord old = Record(71);
    ASSERT_TRUE(m_journal.Save(old));
    // Both files start with a good record, so a refused save can be shown to leave the journal and
    // the marker alone.
    ASSERT_TRUE(m_journal.SaveAttempt(old));
    size_t refusals = 0;
    for (const Case& c : cases) {
        const DvRecoveryRecord bad = c.make(Record(72));
        EXPECT_FALSE(m_journal.Save(bad)) << c.name;
        EXPECT_FALSE(m_journal.SaveAttempt(bad)) << c.name;
        // Save and SaveAttempt each log their own refusal, so the total grows by two per case.
        refusals += 2;
        EXPECT_EQ(RefusalLines(), refusals) << c.name;
        EXPECT_EQ(ReadAll(JournalFile()), Bytes(old, 656)) << c.name;
        EXPECT_EQ(ReadAll(MarkerFile()), Bytes(old, 656)) << c.name;
        DvRecoveryRecord loaded;
        ASSERT_TRUE(m_journal.Load(loaded)) << c.name;
        EXPECT_EQ(loaded, old) << c.name;
    }
}

TEST_F(RecoveryJournal, ReadFileAcceptsOnlyWholeWellFormedRecords) {
    struct Case {
        const char* name;
        size_t length;
        uint32_t magic;
        std::function<void(std::string&)> damage;
        bool valid;
    };
    // Yields an edit of a single byte, applied after the file has been cut to length; the offset
    // must therefore lie inside the shortened text.
    const auto set = [](size_t at, char value) { return [=](std::string& b) { b[at] = value; }; };
    // Length and magic must agree: 384, 648 and 656 bytes each go with one version. The four flag
    // bytes may be 0 or 1. For the WCG flags, 0, 1, 3 and 7 pass, while 2, 4 and 6 fail because
    // the lowest bit is not set, and 9 and 0x100 fail because they carry other bits.
    const Case cases[] = {
        {"version 1, 384 bytes", 384, kDvRecoveryMagicV1, nullptr, true},
        {"version 2, 648 bytes", 648, kDvRecoveryMagicV2, nullptr, true},
        {"version 3, 656 bytes", 656, kDvRecoveryMagicV3, nullptr, true},
        {"384 bytes with the version-3 magic", 384, kDvRecoveryMagicV3, nullptr, false},
        {"656 bytes with the version-2 magic", 656, kDvRecoveryMagicV2, nullptr, false},
        {"648 bytes with the version-1 magic", 648, kDvRecoveryMagicV1, nullptr, false},
        {"657 bytes", 657, kDvRecoveryMagicV3, nullptr, false},
        {"655 bytes", 655, kDvRecoveryMagicV3, nullptr, false},
        {"empty file", 0, kDvRecoveryMagicV3, nullptr, false},
        {"unknown magic", 656, 0x56445634, nullptr, false},
        {"colourChanged 2", 656, kDvRecoveryMagicV3, set(160, 2), false},
        {"timingChanged 2", 656, kDvRecoveryMagicV3, set(161, 2), false},
        {"modeChanged 2", 656, kDvRecoveryMagicV3, set(162, 2), false},
        {"windowsHdrOff 2", 384, kDvRecoveryMagicV1, set(163, 2), false},
        {"all flags 1", 656, kDvRecoveryMagicV3,
         [](std::string& b) { b[160] = b[161] = b[162] = b[163] = 1; }, true},
        {"wcgFlags 0", 656, kDvRecoveryMagicV3, set(648, 0), true},
        {"wcgFlags 1", 656, kDvRecoveryMagicV3, set(648, 1), true},
        {"wcgFlags 3", 656, kDvRecoveryMagicV3, set(648, 3), true},
        {"wcgFlags 7", 656, kDvRecoveryMagicV3, set(648, 7), true},
        {"wcgFlags 2", 656, kDvRecoveryMagicV3, set(648, 2), false},
        {"wcgFlags 4", 656, kDvRecoveryMagicV3, set(648, 4), false},
        {"wcgFlags 6", 656, kDvRecoveryMagicV3, set(648, 6), false},
        {"wcgFlags 9", 656, kDvRecoveryMagicV3, set(648, 9), false},
        {"wcgFlags 0x100 (high byte)", 656, kDvRecoveryMagicV3, set(649, 1), false},
    };
    const std::wstring path = DvWideFromUtf8((m_temp.Path() / "f.bin").string());
    for (const Case& c : cases) {
        DvRecoveryRecord source = Record(77);
        source.SetMagic(c.magic);
        std::string bytes = Bytes(source, 656);
        // Cuts the tail for the short cases and adds a zero byte for the 657-byte one, so the
        // magic stays as given in every file that is not empty.
        bytes.resize(c.length, '\0');
        if (c.damage) {
            c.damage(bytes);
        }
        testing::WriteAll(m_temp.Path() / "f.bin", bytes);
        DvRecoveryRecord read;
        const DvJournalFileRead result = m_journal.ReadFileDetail(path, read);
        EXPECT_EQ(result.valid, c.valid) << c.name;
        // The size is reported for refused files as well, so a caller can say what was found.
        EXPECT_EQ(result.bytes, c.length) << c.name;
        EXPECT_EQ(m_journal.ReadFile(path, read), c.valid) << c.name;
        if (c.valid) {
            std::string expected = bytes;
            // Whatever the file does not contain must read as zero: for a version-1 file those are
            // the last 272 bytes of the record.
            expected.resize(656, '\0');
            EXPECT_EQ(Bytes(read, 656), expected) << c.name;
        } else {
            // On refusal the output is overwritten with a fresh record; callers cannot count on
            // keeping what it held before.
            EXPECT_EQ(read, m_journal.NewRecord()) << c.name << ": no half-read record";
        }
    }
}

TEST_F(RecoveryJournal, ReadFileReadsNoMoreThanOneByteBeyondTheRecord) {
    testing::WriteAll(m_temp.Path() / "big.bin", std::string(5'000'000, '\1'));
    DvRecoveryRecord read;
    const DvJournalFileRead result =
        m_journal.ReadFileDetail(DvWideFromUtf8((m_temp.Path() / "big.bin").string()), read);
    EXPECT_FALSE(result.valid);
    // One byte more than the record is enough to tell a file that is too long from an exact one,
    // so 657 is reported for five million bytes.
    EXPECT_EQ(result.bytes, 657u);
    EXPECT_EQ(m_files.CallCount(DvFileOp::Read), 0u) << "never the whole-file read";

    const DvJournalFileRead missing =
        m_journal.ReadFileDetail(DvWideFromUtf8((m_temp.Path() / "none.bin").string()), read);
    // An absent file is told apart by its error code, whereas an empty one is merely not valid.
    EXPECT_EQ(missing.error, kDvErrorFileNotFound);
    EXPECT_FALSE(missing.valid);
}

TEST_F(RecoveryJournal, OlderVersionsReadWithTheLaterFieldsPreset) {
    // A version-1 file whose bytes stop before the physical identity: the identity and the WCG capture
    // read as absent, the owner as the file says.
    DvRecoveryRecord v1 = Record(5, 1);
    // An owner other than this process makes sure that the id and start time come from the file
    // and not from NewRecord.
    v1.SetOwnerPid(99);
    v1.SetOwnerStartTime(1234);
    WriteFile(JournalFile(), v1);
    DvRecoveryRecord read;
    ASSERT_TRUE(m_journal.Load(read));
    EXPECT_EQ(read.Version(), 1);
    EXPECT_EQ(read.OwnerPid(), 99u);
    EXPECT_EQ(read.OwnerStartTime(), 1234u);
    EXPECT_EQ(read.DisplayId(), 5u);
    EXPECT_EQ(read.PhysicalPath(), L"");
    EXPECT_EQ(read.EdidManufactureId(), 0u);
    EXPECT_EQ(read.WcgFlags(), 0u);

    // Loaded into the same variable as the version-1 record, so old contents must be replaced; the
    // path now survives while the WCG fields still read as zero.
    const DvRecoveryRecord v2 = Record(6, 2);
    WriteFile(JournalFile(), v2);
    ASSERT_TRUE(m_journal.Load(read));
    EXPECT_EQ(read.Version(), 2);
    EXPECT_EQ(read.PhysicalPath(), v2.PhysicalPath());
    EXPECT_EQ(read.ConnectorInstance(), 1u);
    EXPECT_EQ(read.WcgFlags(), 0u);
    EXPECT_EQ(read.WcgSnapshotMode(), 0u);
    // Written back in its own length (what an entry taking it over does).
    ASSERT_TRUE(m_journal.Save(read));
    // The loaded record keeps its version, so saving it writes 648 bytes again and does not raise
    // it to version 3.
    EXPECT_EQ(std::filesystem::file_size(JournalFile()), 648u);
}

TEST_F(RecoveryJournal, LoadPrefersTheJournalAndFallsBackToTheMarkerOnlyWhenItIsAbsent) {
    enum class File { Absent, Valid, Corrupt };
    struct Case {
        const char* name;
        File journal;
        File marker;
        bool loads;
        uint32_t displayId; // of the loaded record
        bool absent;        // IsAbsent
    };
    // Only the absence of the journal opens the way to the marker. A corrupt journal blocks a
    // valid marker, and it also counts as present, so IsAbsent is true in the first row alone.
    const Case cases[] = {
        {"neither", File::Absent, File::Absent, false, 0, true},
        {"journal only", File::Valid, File::Absent, true, 1, false},
        {"marker only", File::Absent, File::Valid, true, 2, false},
        {"both", File::Valid, File::Valid, true, 1, false},
        {"corrupt journal, valid marker", File::Corrupt, File::Valid, false, 0, false},
        {"corrupt journal alone", File::Corrupt, File::Absent, false, 0, false},
        {"corrupt marker alone", File::Absent, File::Corrupt, false, 0, false},
    };
    for (const Case& c : cases) {
        // Emptied before each row, since a file left by the previous one would stand in for an
        // absent one.
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        const auto place = [&](const std::filesystem::path& path, File kind, uint32_t id) {
            if (kind == File::Valid) {
                WriteFile(path, Record(id));
            } else if (kind == File::Corrupt) {
                // 600 bytes fit none of the three stored lengths, so the file is refused although
                // its magic is good.
                testing::WriteAll(path, Bytes(Record(id), 600));
            }
        };
        // The different display ids show which of the two files Load has read.
        place(JournalFile(), c.journal, 1);
        place(MarkerFile(), c.marker, 2);
        DvRecoveryRecord read;
        EXPECT_EQ(m_journal.Load(read), c.loads) << c.name;
        if (c.loads) {
            EXPECT_EQ(read.DisplayId(), c.displayId) << c.name;
        }
        EXPECT_EQ(m_journal.IsAbsent(), c.absent) << c.name;
    }

    // A journal whose existence cannot be told (access denied) is not taken as absent.
    std::filesystem::remove(JournalFile());
    WriteFile(MarkerFile(), Record(2));
    // A valid marker is in place, so a journal wrongly taken for absent would make Load succeed
    // here.
    m_files.FailFrom(DvFileOp::GetAttributes, 1, kDvErrorAccessDenied);
    DvRecoveryRecord read;
    EXPECT_FALSE(m_journal.Load(read));
    EXPECT_FALSE(m_journal.IsAbsent());
}

// The journal must equal the record in every stored byte, whereas the marker needs the same
// identity only: owner id, start time, GDI name and connector are tried here. Its flags and saved
// state may differ.
TEST_F(RecoveryJournal, MatchesDiskComparesTheJournalAndTheMarkersIdentity) {
    const DvRecoveryRecord mine = Record(31);
    struct Case {
        const char* name;
        std::function<void(DvRecoveryRecord& journal, std::optional<DvRecoveryRecord>& marker)> change;
        bool matches;
    };
    // Each row starts from a journal equal to the record and no marker, then changes one thing. A
    // single flag is enough to reject the journal, while the same kind of change in the marker is
    // accepted.
    const Case cases[] = {
        {"journal equal, no marker", [](auto&, auto&) {}, true},
        {"marker the same record", [&](auto&, auto& m) { m = mine; }, true},
        {"marker with other flags and saved state",
         [&](auto&, auto& m) {
             m = mine;
             m->SetTimingChanged(true);
             m->SetWcgFlags(7);
         },
         true},
        {"marker with another owner start time",
         [&](auto&, auto& m) {
             m = mine;
             m->SetOwnerStartTime(kStartTime + 1);
         },
         false},
        {"marker with another owner",
         [&](auto&, auto& m) {
             m = mine;
             m->SetOwnerPid(kPid + 1);
         },
         false},
        {"marker for another GDI name",
         [&](auto&, auto& m) {
             m = mine;
             m->SetGdiName(L"\\\\.\\DISPLAY2");
         },
         false},
        {"marker for another connector",
         [&](auto&, auto& m) {
             m = mine;
             m->SetConnectorInstance(2);
         },
         false},
        {"journal changed by another process", [](auto& j, auto&) { j.SetModeChanged(true); }, false},
        {"journal of another owner", [](auto& j, auto&) { j.SetOwnerStartTime(7); }, false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(Folder());
        DvRecoveryRecord journal = mine;
        std::optional<DvRecoveryRecord> marker;
        c.change(journal, marker);
        WriteFile(JournalFile(), journal);
        if (marker) {
            WriteFile(MarkerFile(), *marker);
        }
        EXPECT_EQ(m_journal.MatchesDisk(mine), c.matches) << c.name;
    }

    // A version-2 record is compared over its 648 bytes only.
    std::filesystem::remove_all(Folder());
    const DvRecoveryRecord v2 = Record(32, 2);
    WriteFile(JournalFile(), v2);
    // Comparing all 656 bytes would fail here, as the file ends at 648.
    EXPECT_TRUE(m_journal.MatchesDisk(v2));

    // An unreadable marker, or one whose existence cannot be told, does not match.
    WriteFile(JournalFile(), mine);
    // Four bytes are no valid record, so the marker's identity cannot be confirmed and the answer
    // has to be no.
    testing::WriteAll(MarkerFile(), "torn");
    EXPECT_FALSE(m_journal.MatchesDisk(mine));
    std::filesystem::remove(MarkerFile());
    // One more than the calls made so far selects the next attribute lookup, which is the one for
    // the marker. The marker is gone by now, so the failed lookup is the only cause for a refusal.
    m_files.FailCall(DvFileOp::GetAttributes, m_files.CallCount(DvFileOp::GetAttributes) + 1,
                     kDvErrorAccessDenied);
    EXPECT_FALSE(m_journal.MatchesDisk(mine)) << "journal read fine, the marker lookup failed";
}

// Clear compares with the disk first, then deletes the journal, then the marker, and resets the
// caller's record at the end. A stop at any stage leaves the remaining files in place and the
// record untouched, so the call can be repeated.
TEST_F(RecoveryJournal, ClearDeletesBothFilesOnlyWhileTheyAreStillTheRecords) {
    DvRecoveryRecord mine = Record(41);
    mine.SetColourChanged(true);
    ASSERT_TRUE(m_journal.Save(mine));
    ASSERT_TRUE(m_journal.SaveAttempt(mine));

    // Another process replaced the journal meanwhile: nothing is deleted, the record is kept.
    DvRecoveryRecord other = Record(42);
    other.SetOwnerPid(9999);
    // Written past the journal object, as another process would do it; the marker still belongs to
    // this record.
    WriteFile(JournalFile(), other);
    // A copy, because Clear takes the record by reference and replaces it on success; mine stays
    // available for comparison.
    DvRecoveryRecord kept = mine;
    EXPECT_FALSE(m_journal.Clear(kept));
    EXPECT_TRUE(std::filesystem::exists(JournalFile()));
    EXPECT_TRUE(std::filesystem::exists(MarkerFile()));
    EXPECT_EQ(kept, mine);

    // The journal cannot be deleted: the marker stays too.
    ASSERT_TRUE(m_journal.Save(mine));
    // The first delete is the journal's. Clear must give up there, because the marker may go only
    // once the journal has gone.
    m_files.FailCall(DvFileOp::Delete, 1, kDvErrorAccessDenied);
    EXPECT_FALSE(m_journal.Clear(kept));
    EXPECT_TRUE(std::filesystem::exists(MarkerFile()));
    m_files.ClearFaults();

    // Unchanged: both go, the record becomes a fresh one.
    EXPECT_TRUE(m_journal.Clear(kept));
    EXPECT_FALSE(std::filesystem::exists(JournalFile()));
    EXPECT_FALSE(std::filesystem::exists(MarkerFile()));
    EXPECT_EQ(kept, m_journal.NewRecord());
    EXPECT_TRUE(m_journal.IsAbsent());

    // Only the marker left (a restore that got as far as deleting the journal): Load reads the marker,
    // which matches, and Clear finishes the job.
    DvRecoveryRecord attempt = Record(43);
    // Writes the marker alone, which is the state after an interrupted Clear. The record stays
    // loadable because the journal was deleted first.
    ASSERT_TRUE(m_journal.SaveAttempt(attempt));
    EXPECT_TRUE(m_journal.Clear(attempt));
    EXPECT_TRUE(m_journal.IsAbsent());
}

// Doubt counts as alive: a process that cannot be opened, or a start time unknown on either side,
// does not make the owner dead. The answer is no for process id 0, for an id that does not exist
// or has ended, and when both start times are known and differ.
TEST_F(RecoveryJournal, OwnerAliveTellsARunningOwnerFromAnEndedOrReplacedOne) {
    CDvFakeProcess other(m_kernel, 500, 111);
    CDvFakeProcess timeless(m_kernel, 600, 0); // its creation time cannot be read
    CDvFakeProcess foreign(m_kernel, 700, 222);
    m_kernel->DenyOpen(700);
    CDvFakeProcess ended(m_kernel, 800, 333);
    ASSERT_TRUE(m_kernel->Kill(800, 1));

    struct Case {
        const char* name;
        uint32_t pid;
        uint64_t start;
        bool alive;
    };
    // Id 500 started at 111, so a record with 111 has a live owner and one with 112 does not. For
    // id 600 the recorded 5 has nothing to be compared with, and the owner is taken as alive.
    const Case cases[] = {
        {"no owner", 0, kStartTime, false},
        {"this process", kPid, kStartTime, true},
        {"this process, start time unknown", kPid, 0, true},
        {"another running process", 500, 111, true},
        {"its id with another start time (reused)", 500, 112, false},
        {"creation time unreadable", 600, 5, true},
        {"cannot be opened (access denied)", 700, 1, true},
        {"no such process (87)", 404, 1, false},
        {"ended", 800, 333, false},
    };
    for (const Case& c : cases) {
        DvRecoveryRecord r = Record(3);
        r.SetOwnerPid(c.pid);
        r.SetOwnerStartTime(c.start);
        EXPECT_EQ(m_journal.OwnerAlive(r), c.alive) << c.name;
    }
}

TEST_F(RecoveryJournal, AJournalWhoseOwnerIdWasReusedHasNoLiveOwner) {
    // A player saves its journal and dies; a new process gets its id. The journal read back names the
    // id, but not the new process's start time.
    {
        auto player = std::make_unique<CDvFakeProcess>(m_kernel, 900, kStartTime + 10);
        // Only the process port is replaced; files and environment stay the same, so this player
        // writes the very journal that m_journal loads below.
        DvSystem system = m_system;
        system.processes = player.get();
        CDvRecoveryJournal journal(system);
        DvRecoveryRecord r = journal.NewRecord();
        r.SetDisplayId(7);
        r.SetGdiName(L"\\\\.\\DISPLAY1");
        ASSERT_TRUE(journal.Save(r));
        ASSERT_TRUE(journal.OwnerAlive(r));
    }
    // Same id, but started at kStartTime + 20 where the journal says + 10. The id alone would make
    // the dead player look alive.
    CDvFakeProcess successor(m_kernel, 900, kStartTime + 20);
    DvRecoveryRecord loaded;
    ASSERT_TRUE(m_journal.Load(loaded));
    EXPECT_EQ(loaded.OwnerPid(), 900u);
    EXPECT_FALSE(m_journal.OwnerAlive(loaded));
}

TEST_F(RecoveryJournal, AFailedSaveKeepsThePreviousJournalAndIsReported) {
    struct Case {
        const char* name;
        std::function<void(CDvFaultyFiles&)> fault;
    };
    // The rows follow the order of a save: opening, writing, flushing, renaming. Whatever step
    // fails, the old journal must stay whole, because it is replaced by nothing but the rename.
    const Case cases[] = {
        {"temporary file cannot be created",
         [](CDvFaultyFiles& f) {
             // Fault numbers count from the start of the test, and earlier saves have used some
             // up, so the next write is the count so far plus one.
             f.FailCall(DvFileOp::WriteThrough, f.CallCount(DvFileOp::WriteThrough) + 1, 5);
         }},
        {"short write (disk full)",
         [](CDvFaultyFiles& f) { f.ShortWriteCall(f.CallCount(DvFileOp::WriteThrough) + 1, 100, 112); }},
        {"flush fails after the whole write",
         [](CDvFaultyFiles& f) { f.ShortWriteCall(f.CallCount(DvFileOp::WriteThrough) + 1, 656, 31); }},
        {"rename fails (journal held open)",
         [](CDvFaultyFiles& f) {
             f.FailCall(DvFileOp::ReplaceRename, f.CallCount(DvFileOp::ReplaceRename) + 1, 5);
         }},
    };
    DvRecoveryRecord old = Record(51);
    ASSERT_TRUE(m_journal.Save(old));
    size_t refusals = 0;
    for (const Case& c : cases) {
        // Differs from the old record in one flag, so a replacement that slipped through would
        // show in the byte comparison.
        DvRecoveryRecord next = old;
        next.SetTimingChanged(true);
        c.fault(m_files);
        EXPECT_FALSE(m_journal.Save(next)) << c.name;
        EXPECT_EQ(ReadAll(JournalFile()), Bytes(old, 656)) << c.name;
        EXPECT_EQ(RefusalLines(), ++refusals) << c.name << ": one refusal line per failed save";
        DvRecoveryRecord loaded;
        ASSERT_TRUE(m_journal.Load(loaded)) << c.name;
        EXPECT_EQ(loaded, old) << c.name;
    }
    // The next save goes through over whatever temporary file was left.
    DvRecoveryRecord next = old;
    // No fault is cleared before this save: each one was tied to a single call number that has
    // passed.
    next.SetTimingChanged(true);
    EXPECT_TRUE(m_journal.Save(next));
    EXPECT_EQ(ReadAll(JournalFile()), Bytes(next, 656));
}

TEST_F(RecoveryJournal, AKillBetweenAnyTwoStepsLeavesTheOldOrTheNewCompleteRecord) {
    // The process dies after the k-th files call of Save (and mid-write for the torn cases): no later
    // call reaches the disk. Another process then loads the journal.
    const DvRecoveryRecord old = Record(61);
    DvRecoveryRecord next = old;
    next.SetColourChanged(true);
    // Sets the first colour byte to 5 and the rest to zero, so old and new differ in the saved
    // state as well as in a flag.
    next.SetSavedColour(std::array<std::byte, 24>{std::byte{5}});

    // A kill is described by how many file calls still complete and, for a torn write, how many
    // bytes get through. The rename is the third call, so the new record is expected only when all
    // three are done.
    struct Case {
        const char* name;
        size_t callsDone; // files calls of Save that complete before the kill
        size_t tornBytes; // > 0: the write reaching the disk stops after so many bytes
        bool expectNew;
    };
    const Case cases[] = {
        {"before anything", 0, 0, false},
        {"after the folder lookup", 1, 0, false},
        {"mid-write of the temporary file", 1, 300, false},
        {"after the temporary file is complete", 2, 0, false},
        {"after the rename", 3, 0, true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(Folder());
        ASSERT_TRUE(m_journal.Save(old));
        // A new wrapper for each row starts with its counts at zero, so call 1 is the first one of
        // the dying save. It shares the real files with m_journal.
        CDvFaultyFiles dying(m_realFiles);
        DvSystem system{&m_clock, &dying, &m_environment, &m_process, nullptr, nullptr, nullptr, &m_log};
        CDvRecoveryJournal journal(system);
        // Must list the calls in the order Save makes them, because callsDone is used as an index
        // into it.
        const std::array<DvFileOp, 3> steps = {DvFileOp::CreateFolder, DvFileOp::WriteThrough,
                                               DvFileOp::ReplaceRename};
        // Fails every step from callsDone on, so nothing after the kill takes effect. With
        // callsDone 1 the folder call works, while the write and the rename fail; with 3 nothing
        // fails and the save completes.
        for (size_t i = c.callsDone; i < steps.size(); ++i) {
            if (c.tornBytes > 0 && steps[i] == DvFileOp::WriteThrough) {
                // Lets 300 of the 656 bytes reach the temporary file before the error; the loop
                // goes on to fail the rename as well.
                dying.ShortWriteCall(1, c.tornBytes, 31);
            } else {
                dying.FailFrom(steps[i], 1, 31);
            }
        }
        (void)journal.Save(next);

        // Loads through m_journal, whose wrapper has no faults, in the role of the process that
        // comes after the kill.
        DvRecoveryRecord loaded;
        ASSERT_TRUE(m_journal.Load(loaded)) << c.name;
        EXPECT_EQ(loaded, c.expectNew ? next : old) << c.name;
    }
}

} // namespace
} // namespace SIGWEAVE
