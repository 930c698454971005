// Binding a journal record to the display it names, on the display lab: legacy records by display id
// (passive when Windows renamed the source), newer ones by the physical target, and everything that
// must refuse (clones, DisplayPort, no or several matches, damaged records).
#include "output/test_rig.h"
#include "sigweave/output/journal/recovery_journal.h"

#include <algorithm>
#include <cwctype>
#include <functional>
#include <memory>
#include <vector>

namespace SIGWEAVE::testing {
namespace {

// Builds a simulated machine for each case, writes a record that describes its first television,
// then alters the machine, the record or both before asking the journal which display the record
// means. The same record next goes to the session through BindRecord, and TargetUnchanged is asked
// whether the display is still as recorded. The record has to be made before the machine is
// altered, because the difference between the two is what a case tests. A second test keeps one
// machine and changes its source name back and forth between checks.
constexpr wchar_t kFirstName[] = L"\\\\.\\DISPLAY1";
constexpr wchar_t kSecondName[] = L"\\\\.\\DISPLAY2";

// Versions 1 and 2 are picked out and every other number gets the version-3 magic, so a mistyped
// version in a table row would run as version 3.
uint32_t MagicOf(int version) {
    return version == 1 ? kDvRecoveryMagicV1 : version == 2 ? kDvRecoveryMagicV2 : kDvRecoveryMagicV3;
}

// The record an entry on the lab's first television writes, in a version.
DvRecoveryRecord RecordOf(const CDvLabMachine& machine, int version) {
    // Reads the machine as it stands at the call, so a later rename or display id change is not
    // reflected in the record.
    const DvLabTarget& tv = machine.targets.at(0);
    DvRecoveryRecord r;
    r.SetMagic(MagicOf(version));
    r.SetOwnerPid(4242);
    r.SetDisplayId(tv.displayId);
    r.SetGdiName(kFirstName);
    // A version-1 record has no physical identity, so these fields stay unset and its row has to
    // bind by display id alone.
    if (version >= 2) {
        r.SetPhysicalPath(tv.tv.devicePath);
        r.SetEdidManufactureId(tv.tv.edidManufactureId);
        r.SetEdidProductCodeId(tv.tv.edidProductCodeId);
        r.SetConnectorInstance(tv.tv.connectorInstance);
    }
    return r;
}

// The record with a text field filled to its end with non-zero units (as in a damaged file).
DvRecoveryRecord Unterminated(const DvRecoveryRecord& r, size_t offset, size_t units) {
    // Works on a copy of the raw bytes because the setters cut text to leave room for a
    // terminating zero, so they cannot produce such a field.
    std::vector<std::byte> bytes(r.Bytes().begin(), r.Bytes().end());
    // A unit takes two bytes: 32 units starting at kGdiName overwrite 64 bytes, each unit becoming
    // 0x7878, and the field is left without a zero unit.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), units * 2, std::byte{'x'});
    return DvRecoveryRecord::FromBytes(bytes);
}

// A second source with a target of its own: a copy of the first television's target (so that it
// shows the same physical monitor) with another target id and display id.
void AddSecondSource(CDvLabMachine& machine, DvLabTarget target) {
    // Starts from the existing source so that its other settings carry over; the id and name must
    // differ for the two sources to be told apart.
    DvLabSource source = machine.sources.at(0);
    source.sourceId = 1;
    source.gdiName = kSecondName;
    // The result of AddSource is what AddPath needs to join source and target, so both are added
    // before the path.
    const std::size_t s = machine.AddSource(source);
    machine.AddPath(s, machine.AddTarget(std::move(target)));
}

class RecoveryBinding : public DisplayFixture {
protected:
    // A lab machine of its own per case, with the player process on it.
    static std::unique_ptr<TEST::TestRig> NewLab(const char* scenario) {
        // A rig per row keeps renames, added sources and injected faults from reaching the next
        // row.
        auto lab = std::make_unique<TEST::TestRig>(scenario);
        // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(lab->session.AcquireDriver());
        return lab;
    }
};

TEST_F(RecoveryBinding, RecordsBindToTheirDisplayOrRefuse) {
    using MachineChange = std::function<void(CDvLabMachine&)>;
    using RecordChange = std::function<DvRecoveryRecord(DvRecoveryRecord)>;
    const MachineChange unchanged = [](CDvLabMachine&) {};
    const MachineChange rename = [](CDvLabMachine& m) { m.RenameSource(0, kSecondName); };
    const RecordChange asIs = [](DvRecoveryRecord r) { return r; };
    // Turns an in-place edit into the record-to-record function the table wants. The edit is
    // captured by value, so the returned function does not depend on the argument's lifetime.
    const auto set = [](std::function<void(DvRecoveryRecord&)> change) {
        return [change](DvRecoveryRecord r) {
            change(r);
            return r;
        };
    };

    // Rows that must refuse stop after binds; the defaults fill the rest, and boundName stays null
    // because it is read for binding rows only.
    struct Case {
        const char* name;
        const char* scenario;
        int version;
        MachineChange machine;
        RecordChange record;
        bool binds;
        bool passive = false;
        const wchar_t* boundName = nullptr; // when it binds
        bool unchanged = false;             // TargetUnchanged
    };
    // Binding and being unchanged are separate results. After a rename the version-1 row binds to
    // DISPLAY2 passively and the version-3 row binds to DISPLAY2 actively, yet both report the
    // target as changed. A version-3 record whose display id moved also binds, and also counts as
    // changed.
    const Case cases[] = {
        // legacy records: by display id; another current name makes the binding passive
        {"v1 unchanged", "default", 1, unchanged, asIs, true, false, kFirstName, true},
        {"v1 named in other case", "default", 1, unchanged,
         set([](DvRecoveryRecord& r) { r.SetGdiName(L"\\\\.\\display1"); }), true, false, kFirstName, true},
        {"v1 after a rename", "default", 1, rename, asIs, true, true, kSecondName, false},
        {"v1 whose display id is gone", "default", 1,
         [](CDvLabMachine& m) { m.targets[0].displayId = kDvLabSecondTvDisplayId; }, asIs, false},
        // newer records: by the physical target, never passive
        {"v3 unchanged", "default", 3, unchanged, asIs, true, false, kFirstName, true},
        {"v2 after a rename", "default", 2, rename, asIs, true, false, kSecondName, false},
        {"v3 after a rename", "default", 3, rename, asIs, true, false, kSecondName, false},
        {"v3 with the path in other case", "default", 3, unchanged, set([](DvRecoveryRecord& r) {
             std::wstring path = r.PhysicalPath();
             // Replaces units one for one, so the length is kept and the path differs in letter
             // case alone; the match must still succeed.
             std::transform(path.begin(), path.end(), path.begin(),
                            [](wchar_t c) { return std::towupper(c); });
             r.SetPhysicalPath(path);
         }),
         true, false, kFirstName, true},
        {"v3 whose display id changed", "default", 3,
         [](CDvLabMachine& m) { m.targets[0].displayId = kDvLabSecondTvDisplayId; }, asIs, true, false,
         kFirstName, false},
        {"v3 on another connector", "default", 3, unchanged,
         set([](DvRecoveryRecord& r) { r.SetConnectorInstance(2); }), false},
        {"v3 of another EDID product", "default", 3, unchanged,
         set([](DvRecoveryRecord& r) { r.SetEdidProductCodeId(r.EdidProductCodeId() + 1); }), false},
        {"v2 of another EDID manufacturer", "default", 2, unchanged,
         set([](DvRecoveryRecord& r) { r.SetEdidManufactureId(0x1234); }), false},
        {"v3 of another monitor", "default", 3, unchanged,
         set([](DvRecoveryRecord& r) { r.SetPhysicalPath(L"\\\\?\\DISPLAY#SAM0001#1&2&0&UID9#{x}"); }),
         false},
        // targets no change may go to
        {"v1 on a clone", "clone", 1, unchanged, asIs, false},
        {"v3 on a clone", "clone", 3, unchanged, asIs, false},
        {"v1 on DisplayPort", "displayport", 1, unchanged, asIs, false},
        {"v3 on DisplayPort", "displayport", 3, unchanged, asIs, false},
        {"v1, two displays with its display id", "default", 1,
         [](CDvLabMachine& m) { AddSecondSource(m, DvLabDolbyVisionTv(0x1200, kDvLabTvDisplayId, 3)); }, asIs,
         false},
        {"v3, two sources on its monitor", "default", 3,
         [](CDvLabMachine& m) {
             // Device path, EDID ids and connector are copied along, so two sources fit the record
             // equally well. Only the two ids differ, which shows that a different display id does
             // not settle the choice for a version-3 record.
             DvLabTarget same = m.targets[0];
             same.targetId = 0x1200;
             same.displayId = kDvLabSecondTvDisplayId;
             AddSecondSource(m, same);
         },
         asIs, false},
        {"v3 beside another television", "default", 3,
         [](CDvLabMachine& m) { AddSecondSource(m, DvLabDolbyVisionTv(0x1200, kDvLabSecondTvDisplayId, 3)); },
         asIs, true, false, kFirstName, true},
        {"Windows cannot list the paths", "default", 3,
         [](CDvLabMachine& m) {
             for (const uint32_t call : {1u, 2u}) { // Bind's and TargetUnchanged's
                 // Both calls must fail. With the first fault alone, TargetUnchanged would look at
                 // a machine and record that match as in the row "v3 unchanged".
                 m.AddFault({DvLabCall::GetDisplayConfigBufferSizes, call, kDvErrorGenFailure, {}, {}});
             }
         },
         asIs, false},
        // records that name no display
        {"v3 with display id 0", "default", 3, unchanged, set([](DvRecoveryRecord& r) { r.SetDisplayId(0); }),
         false},
        {"v1 with display id 0", "default", 1, unchanged, set([](DvRecoveryRecord& r) { r.SetDisplayId(0); }),
         false},
        {"v3 with an empty GDI name", "default", 3, unchanged,
         set([](DvRecoveryRecord& r) { r.SetGdiName(L""); }), false},
        {"v1 with an empty GDI name", "default", 1, unchanged,
         set([](DvRecoveryRecord& r) { r.SetGdiName(L""); }), false},
        {"v1 with an unterminated GDI name", "default", 1, unchanged,
         [](DvRecoveryRecord r) { return Unterminated(r, DvRecoveryRecord::kGdiName, 32); }, false},
        {"v3 with an empty physical path", "default", 3, unchanged,
         set([](DvRecoveryRecord& r) { r.SetPhysicalPath(L""); }), false},
        {"v2 with an unterminated physical path", "default", 2, unchanged,
         [](DvRecoveryRecord r) { return Unterminated(r, DvRecoveryRecord::kPhysicalPath, 128); }, false},
        {"unknown magic", "default", 3, unchanged, set([](DvRecoveryRecord& r) { r.SetMagic(0x56445634); }),
         false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TEST::TestRig> lab = NewLab(c.scenario);
        const DvRecoveryRecord record = c.record(RecordOf(lab->machine, c.version));
        // Runs after the record is built, so a rename leaves DISPLAY1 in the record while the
        // machine shows DISPLAY2.
        c.machine(lab->machine);
        CDvRecoveryJournal& journal = lab->session.Journal();

        DvDisplayIdentity identity;
        // Both outputs start with values a refusal can be checked against: passive must be reset
        // to false, while the identity must keep this text.
        identity.gdiName = L"untouched";
        bool passive = true;
        ASSERT_EQ(journal.Bind(lab->session.Driver(), record, identity, passive), c.binds) << c.name;
        if (c.binds) {
            // Read after the machine change, so the identity is compared with the current display
            // and not with the record. In the row where the display id changed, the new id is
            // expected.
            const DvLabTarget& tv = lab->machine.targets[0];
            EXPECT_EQ(passive, c.passive) << c.name;
            EXPECT_EQ(identity.gdiName, c.boundName) << c.name;
            EXPECT_EQ(identity.displayId, tv.displayId) << c.name;
            EXPECT_EQ(identity.physicalPath, tv.tv.devicePath) << c.name;
            EXPECT_EQ(identity.edidManufactureId, tv.tv.edidManufactureId) << c.name;
            EXPECT_EQ(identity.edidProductCodeId, tv.tv.edidProductCodeId) << c.name;
            EXPECT_EQ(identity.connectorInstance, tv.tv.connectorInstance) << c.name;
            EXPECT_EQ(identity.outputTechnology, kDvOutputTechnologyHdmi) << c.name;
        } else {
            EXPECT_FALSE(passive) << c.name << ": a failed binding is never passive";
            EXPECT_EQ(identity.gdiName, L"untouched") << c.name << ": identity is left alone";
        }
        // The session gets the record itself and not the identity from Bind, and refused records
        // are passed too: for them TargetUnchanged must answer false.
        lab->session.BindRecord(record);
        EXPECT_EQ(lab->session.TargetUnchanged(), c.binds && c.unchanged) << c.name;
    }
}

TEST_F(RecoveryBinding, TargetUnchangedFollowsTheMachineBetweenChecks) {
    Build("default");
    CDvDisplaySession& session = m_rig.session;
    // One version for each way of finding the display: by display id and by physical target.
    for (const int version : {1, 3}) {
        session.BindRecord(RecordOf(m_machine, version));
        m_machine.RenameSource(0, kFirstName);
        EXPECT_TRUE(session.TargetUnchanged()) << version;
        // The record is not bound again between the checks, so the answer has to come from the
        // machine's state at the moment of the call.
        m_machine.RenameSource(0, kSecondName);
        EXPECT_FALSE(session.TargetUnchanged()) << version << ": renamed";
        m_machine.RenameSource(0, kFirstName);
        EXPECT_TRUE(session.TargetUnchanged()) << version << ": the name came back";
    }
}

} // namespace
} // namespace SIGWEAVE::testing
