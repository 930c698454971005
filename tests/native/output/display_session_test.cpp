// The display session's one re-bind on the display lab: what each rule accepts when the television
// keeps, changes or loses its name and id, what it adopts, what it writes to the journal, and the
// confirmation's order (re-bind, then the action's rename hook, then whether it is still wanted).
#include "output/test_rig.h"
#include "sigweave/output/target/display_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace SIGWEAVE::TEST {
namespace {

// The GDI name that source 0 takes in a rename. It has to differ from kTvName, and the expected
// log lines and hook calls below spell it out as DISPLAY3, so a change here must be made there
// too.
constexpr wchar_t kRenamed[] = L"\\\\.\\DISPLAY3";
// In decimal this is 2147881113, the number the log line of the row "owned change, new display id"
// ends with. The television's first id reads 2147881094 there.
constexpr uint32_t kReplugId = 0x80061099;

enum class Change { None, Rename, NewDisplayId, Unplug };

// Edits the lab machine directly and tells the session nothing, so the session still holds its
// earlier target and record when Rebind or ConfirmTarget runs next.
void Apply(TestRig& rig, Change change) {
    switch (change) {
    case Change::None:
        break;
    case Change::Rename:
        rig.machine.RenameSource(0, kRenamed);
        break;
    case Change::NewDisplayId:
        // Only the id moves. The source keeps its GDI name, which is why the matching log line
        // shows DISPLAY1 on both sides of the arrow.
        rig.machine.targets[0].displayId = kReplugId;
        break;
    case Change::Unplug:
        // The sources and targets stay in their lists. Taking away the paths that join them is
        // enough for the television to count as gone.
        rig.machine.paths.clear();
        break;
    }
}

struct RebindCase {
    const char* name;
    DvRebindRule rule;
    Change change;
    bool journalOnDisk; // the record was saved before the change
    // The value 1 puts the V1 magic into the record. Any other value, here 3, leaves the record as
    // BindTv made it.
    int version;
    bool result;
    // Kept apart from the record's name because the two can part: after an owned change with a
    // rename the target is DISPLAY3 while the record still says DISPLAY1. Following a rename moves
    // both.
    std::wstring targetName; // Target() afterwards
    std::wstring recordName; // the record's GDI name afterwards
    const char* line;        // the session's own line, or none
};

TEST(DisplaySession, EachRuleAcceptsWhatItMayAndAdoptsIt) {
    const std::wstring tv(kTvName);
    const std::wstring renamed(kRenamed);
    const char* ownedLine =
        "DV recovery: same physical target rebound after owned change \\\\.\\DISPLAY1/2147881094 -> "
        "\\\\.\\DISPLAY3/2147881094.";
    const char* renameLine = "DV entry: same physical target renamed \\\\.\\DISPLAY1 -> \\\\.\\DISPLAY3, "
                             "NV=2147881094; journal rebound, no extra display switch.";
    using R = DvRebindRule;
    // The rows set the same change against different rules. A rename is refused by Unchanged and
    // Bound, and accepted by OwnedChange and FollowRename if the journal was saved first. A new
    // display id passes under OwnedChange alone, and a V1 record is refused by both accepting
    // rules.
    const RebindCase cases[] = {
        {"unchanged, nothing moved", R::Unchanged, Change::None, false, 3, true, tv, tv, nullptr},
        {"unchanged, renamed", R::Unchanged, Change::Rename, true, 3, false, tv, tv, nullptr},
        {"unchanged, new display id", R::Unchanged, Change::NewDisplayId, true, 3, false, tv, tv, nullptr},
        {"unchanged, unplugged", R::Unchanged, Change::Unplug, true, 3, false, tv, tv, nullptr},
        {"bound, nothing moved", R::Bound, Change::None, false, 3, true, tv, tv, nullptr},
        {"bound, renamed", R::Bound, Change::Rename, true, 3, false, tv, tv, nullptr},
        {"owned change, renamed, journal on disk", R::OwnedChange, Change::Rename, true, 3, true, renamed, tv,
         ownedLine},
        {"owned change, renamed, journal differs", R::OwnedChange, Change::Rename, false, 3, false, tv, tv,
         nullptr},
        {"owned change, new display id", R::OwnedChange, Change::NewDisplayId, true, 3, true, tv, tv,
         "DV recovery: same physical target rebound after owned change \\\\.\\DISPLAY1/2147881094 -> "
         "\\\\.\\DISPLAY1/2147881113."},
        {"owned change, legacy record", R::OwnedChange, Change::NewDisplayId, true, 1, false, tv, tv,
         nullptr},
        {"follow rename, nothing moved", R::FollowRename, Change::None, false, 3, true, tv, tv, nullptr},
        {"follow rename, renamed", R::FollowRename, Change::Rename, true, 3, true, renamed, renamed,
         renameLine},
        {"follow rename, renamed, journal differs", R::FollowRename, Change::Rename, false, 3, false, tv, tv,
         nullptr},
        {"follow rename, new display id", R::FollowRename, Change::NewDisplayId, true, 3, false, tv, tv,
         nullptr},
        {"follow rename, legacy record", R::FollowRename, Change::None, false, 1, false, tv, tv, nullptr},
    };
    for (const RebindCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig("default");
        rig.BindTv();
        // This comes before the save and before the copy below, so that the journal and the
        // expected bytes carry the V1 magic as well.
        if (c.version == 1) {
            rig.session.Record().SetMagic(kDvRecoveryMagicV1);
        }
        if (c.journalOnDisk) {
            // Saved while the record still describes the machine. In the rows without this step
            // there is no journal at all, which is the state their names call "journal differs".
            ASSERT_TRUE(rig.session.Journal().Save(rig.session.Record()));
        }
        // Copied before Rebind, because following a rename changes the session's own record and
        // the bytes on disk are compared with the earlier state.
        const DvRecoveryRecord before = rig.session.Record();
        Apply(rig, c.change);
        // Drops what binding and saving may have logged, so the comparison below sees the lines of
        // Rebind alone.
        rig.ClearLines();

        EXPECT_EQ(rig.session.Rebind(c.rule), c.result);
        EXPECT_EQ(rig.session.Target().gdiName, c.targetName);
        EXPECT_EQ(rig.session.Record().GdiName(), c.recordName);
        // A row without a line expects an empty list, so a refusal that logs something fails the
        // test too.
        const std::vector<std::string> lines =
            c.line != nullptr ? std::vector<std::string>{c.line} : std::vector<std::string>{};
        EXPECT_EQ(rig.Lines(), lines);

        // The journal on disk: only a followed rename rewrites it, with the new name and nothing else.
        DvRecoveryRecord onDisk;
        if (c.journalOnDisk) {
            ASSERT_TRUE(rig.session.Journal().Load(onDisk));
            DvRecoveryRecord expected = before;
            expected.SetGdiName(c.recordName);
            // The comparison covers the stored length and not the whole buffer. Both lengths are
            // asserted equal first, so std::equal reads the same range on each side.
            const std::size_t length = expected.StoredLength();
            ASSERT_EQ(onDisk.StoredLength(), length);
            EXPECT_TRUE(std::equal(onDisk.Bytes().begin(),
                                   onDisk.Bytes().begin() + static_cast<std::ptrdiff_t>(length),
                                   expected.Bytes().begin()));
        } else {
            EXPECT_FALSE(rig.session.Journal().Load(onDisk)) << "nothing was saved";
        }
    }
}

// The order of the calls is the point. Bound refuses the new name, OwnedChange adopts it, and the
// same Bound call then passes, because it compares with the session's target, whereas
// TargetUnchanged compares with the record.
TEST(DisplaySession, AnAdoptedTargetIsTheOneLaterChecksCompareWith) {
    TestRig rig("default");
    rig.BindTv();
    ASSERT_TRUE(rig.session.Journal().Save(rig.session.Record()));
    rig.machine.RenameSource(0, kRenamed);
    EXPECT_FALSE(rig.session.Rebind(DvRebindRule::Bound));
    ASSERT_TRUE(rig.session.Rebind(DvRebindRule::OwnedChange));
    EXPECT_TRUE(rig.session.Rebind(DvRebindRule::Bound)) << "the adopted name is the bound one now";
    EXPECT_FALSE(rig.session.TargetUnchanged()) << "the record still names the old GDI name";
}

TEST(DisplaySession, TheConfirmationReBindsThenFollowsTheRenameThenAsksTheAction) {
    struct Case {
        const char* name;
        Change change;
        bool followAnswer;
        bool wantedAnswer;
        bool result;
        // The exact hook calls in order. A hook that must not run is simply missing: a refused
        // rename leaves out "wanted", and a lost target leaves the list empty.
        std::vector<std::string> calls;
    };
    // The rename hook is called even when nothing moved, with the old and new name equal, so an
    // action's hook has to cope with that.
    const Case cases[] = {
        {"nothing moved",
         Change::None,
         true,
         true,
         true,
         {"follow \\\\.\\DISPLAY1 -> \\\\.\\DISPLAY1", "wanted"}},
        {"renamed",
         Change::Rename,
         true,
         true,
         true,
         {"follow \\\\.\\DISPLAY1 -> \\\\.\\DISPLAY3", "wanted"}},
        {"the rename is refused",
         Change::Rename,
         false,
         true,
         false,
         {"follow \\\\.\\DISPLAY1 -> \\\\.\\DISPLAY3"}},
        {"no longer wanted",
         Change::None,
         true,
         false,
         false,
         {"follow \\\\.\\DISPLAY1 -> \\\\.\\DISPLAY1", "wanted"}},
        {"the target is gone: the action is not asked", Change::Unplug, true, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig("default");
        rig.BindTv();
        // FollowRename refuses a renamed target whose journal does not match the record, so
        // without this save the "renamed" row would fail before its hooks are reached.
        ASSERT_TRUE(rig.session.Journal().Save(rig.session.Record()));
        std::vector<std::string> calls;
        DvTargetConfirmation confirmation;
        confirmation.rule = DvRebindRule::FollowRename;
        confirmation.followRename = [&](std::wstring_view oldName, std::wstring_view newName) {
            calls.push_back("follow " + DvUtf8FromWide(oldName) + " -> " + DvUtf8FromWide(newName));
            return c.followAnswer;
        };
        confirmation.stillWanted = [&] {
            calls.emplace_back("wanted");
            return c.wantedAnswer;
        };
        // Installed before the change, so the hooks are already in place when ConfirmTarget meets
        // the altered machine. They hold references to calls and c, which both outlive that call.
        rig.session.SetConfirmation(std::move(confirmation));
        Apply(rig, c.change);
        EXPECT_EQ(rig.session.ConfirmTarget(), c.result);
        EXPECT_EQ(calls, c.calls);
    }

    // Without a confirmation of its own the session confirms as TargetUnchanged.
    TestRig rig("default");
    rig.BindTv();
    EXPECT_TRUE(rig.session.ConfirmTarget());
    rig.machine.RenameSource(0, kRenamed);
    EXPECT_FALSE(rig.session.ConfirmTarget());
}

TEST(DisplaySession, AFoundIdentityIsCheckedWithoutTouchingTheSessionsRecord) {
    TestRig rig("default");
    rig.BindTv();
    const DvRecoveryRecord record = rig.session.Record();
    // Both copies are taken while the session is still bound. They are the reference values once
    // the record's display id has been spoiled.
    const DvDisplayIdentity found = rig.session.Target();

    rig.session.Record().SetDisplayId(1); // the session's own record no longer binds
    EXPECT_TRUE(rig.session.TargetUnchanged(found));
    EXPECT_FALSE(rig.session.TargetUnchanged());

    DvDisplayIdentity renamed = found;
    renamed.gdiName = kRenamed;
    EXPECT_FALSE(rig.session.TargetUnchanged(renamed));
    // The id is still the 1 written above, which shows that checking an identity passed in neither
    // repairs nor replaces the session's record.
    EXPECT_EQ(rig.session.Record().DisplayId(), 1u);
    EXPECT_EQ(rig.session.Target().gdiName, record.GdiName());

    // No driver: nothing binds.
    TestRig noDriver("default");
    noDriver.machine.driverInstalled = false;
    EXPECT_FALSE(noDriver.session.TargetUnchanged(found));
}

} // namespace
} // namespace SIGWEAVE::TEST
