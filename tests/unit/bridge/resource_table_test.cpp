// Resource tables: ids from the random source with redraw on collision,
// lookups by kind, close and clear, and the three levels of tables.
#include "bridge/resource_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace pensly::bridge {
namespace {

// Draws the given values in order, then keeps drawing the last one. Copies
// of the source share one sequence.
RandomSource scripted(std::vector<std::uint32_t> values) {
    // The deque sits behind a shared_ptr and the lambda captures that pointer, which is what lets
    // every copy of the returned callable pop from the same sequence.
    auto queue = std::make_shared<std::deque<std::uint32_t>>(values.begin(), values.end());
    return [queue] {
        std::uint32_t v = queue->front();
        // The last value is never popped, so once the script runs out every draw repeats it; for
        // {1, 2} the draws are 1, 2, 2, 2 and so on.
        if (queue->size() > 1) queue->pop_front();
        return v;
    };
}

using Log = std::vector<std::string>;

// Writes "closed" from its close action and "released" from its destructor into an optional log,
// so tests can tell closing from destruction and see their order; with no log it records nothing.
struct Note : Resource {
    explicit Note(Log* into = nullptr, std::string label = {})
        : log(into), name(std::move(label)) {}
    ~Note() override {
        if (log) log->push_back("released " + name);
    }
    void close() override {
        if (log) log->push_back("closed " + name);
    }
    Log* log;
    std::string name;
};
// Overrides nothing; it only gives the tests a kind that differs from Note.
struct Image : Resource {};
// Derives from Note so the tests can show that a lookup for Note does not accept this derived
// kind.
struct StickyNote : Note {};

TEST(ResourceTable, CollidingDrawsAreDrawnAgain) {
    // Trace: the first emplace takes 7; the second finds 7 taken three times and then takes 9; the
    // third skips 7 and 9 and takes 0xffffffff; after 7 is closed the script is down to its final
    // 7, which is free again.
    ResourceTable table(scripted({7, 7, 7, 7, 9, 7, 9, 0xffffffffu, 7}));
    EXPECT_EQ(table.emplace<Note>(), 7u);
    EXPECT_EQ(table.emplace<Note>(), 9u);
    EXPECT_EQ(table.emplace<Note>(), 0xffffffffu);
    // Once an entry is gone its id is free again.
    ASSERT_TRUE(table.close(7));
    EXPECT_EQ(table.emplace<Note>(), 7u);
    // The entries left are 9, 0xffffffff and the reused 7.
    EXPECT_EQ(table.size(), 3u);
}

TEST(ResourceTable, LookupIsByExactKind) {
    // The three emplaces below get ids 1, 2 and 3 in that order.
    ResourceTable table(scripted({1, 2, 3}));
    auto note = table.emplace<Note>().value();
    auto image = table.emplace<Image>().value();
    auto sticky = table.emplace<StickyNote>().value();

    EXPECT_TRUE(table.get<Note>(note));
    EXPECT_TRUE(table.get<Image>(image));
    EXPECT_TRUE(table.get<StickyNote>(sticky));

    struct Miss {
        Result<void> outcome;
        std::string text;
    };
    // Keeps only the error of a lookup, so lookups that return different kinds fit in one vector.
    auto asVoid = [](auto result) -> Result<void> {
        if (!result) return std::unexpected(result.error());
        return ok();
    };
    // A wrong kind and an unknown id give the same message naming the id; 4 was never drawn, and
    // 4294967295 is the largest value the source can draw.
    const std::vector<Miss> misses = {
        {asVoid(table.get<Image>(note)), "The resource id 1 is invalid."},
        {asVoid(table.get<Note>(image)), "The resource id 2 is invalid."},
        // A derived kind is a kind of its own.
        {asVoid(table.get<Note>(sticky)), "The resource id 3 is invalid."},
        {asVoid(table.get<Note>(4)), "The resource id 4 is invalid."},
        {asVoid(table.getAny(4294967295u)), "The resource id 4294967295 is invalid."},
    };
    for (const auto& miss : misses) {
        ASSERT_FALSE(miss.outcome);
        EXPECT_EQ(miss.outcome.error().message, miss.text);
    }
}

TEST(ResourceTable, CloseRunsTheCloseActionOnceAndTheSecondCloseFails) {
    Log log;
    ResourceTable table(scripted({5}));
    auto id = table.add(std::make_shared<Note>(&log, "a")).value();
    // held is a second owner, so closing the entry cannot destroy the Note while this reference
    // lives.
    auto held = table.get<Note>(id).value();

    ASSERT_TRUE(table.close(id));
    // The first close removed the entry, so the second finds no such id and does not run the close
    // action again.
    auto again = table.close(id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "The resource id 5 is invalid.");
    EXPECT_FALSE(table.get<Note>(id));
    // The command that still holds it keeps a working object.
    EXPECT_EQ(held->name, "a");
    // Only the close action has run; destruction waits for the last owner.
    EXPECT_EQ(log, Log{"closed a"});
    held.reset();
    // Resetting the last owner runs the destructor.
    EXPECT_EQ(log, (Log{"closed a", "released a"}));
}

TEST(ResourceTable, ClearReleasesWithoutClosing) {
    Log log;
    ResourceTable table(scripted({1, 2}));
    // The table is the only owner of both Notes, so clear() destroys them.
    table.add(std::make_shared<Note>(&log, "a"));
    table.add(std::make_shared<Note>(&log, "b"));
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    std::sort(log.begin(), log.end()); // the order within one table is not fixed
    // There is no "closed" entry, because clear() drops entries without running their close
    // actions.
    EXPECT_EQ(log, (Log{"released a", "released b"}));
}

TEST(ResourceTable, ACloseActionMayUseItsTable) {
    // Close actions run outside the table's lock.
    struct Reentrant : Resource {
        ResourceTable* table = nullptr;
        ResourceId other = 0;
        // Reenters the same table while it is closing this entry; the size check below passes only
        // if this inner close also removed the Image.
        void close() override { (void)table->close(other); }
    };
    ResourceTable table(scripted({1, 2}));
    auto first = std::make_shared<Reentrant>();
    first->table = &table;
    auto id = table.add(first).value();
    first->other = table.emplace<Image>().value();
    // Dropping the test's reference leaves the table as the only owner of the Reentrant.
    first.reset();
    ASSERT_TRUE(table.close(id));
    // Both the Reentrant (id 1) and the Image it closed (id 2) are gone.
    EXPECT_EQ(table.size(), 0u);
}

TEST(Resources, CloseTriesWebviewThenWindowThenApplication) {
    Log log;
    // One scripted source feeds every table, so the application entry gets 10, the window entry 20
    // and the two webview entries 30 and 40.
    Resources resources(scripted({10, 20, 30, 40}));
    resources.application().add(std::make_shared<Note>(&log, "app 10"));
    resources.window("main")->add(std::make_shared<Note>(&log, "window 20"));
    resources.webview("main")->add(std::make_shared<Note>(&log, "webview 30"));
    resources.webview("other")->add(std::make_shared<Note>(&log, "other webview 40"));

    struct Case {
        ResourceId rid;
        std::string webview, window;
        std::string outcome; // "" for success
    };
    // Rows run in order: 10 fails the second time because the first close removed it, and 40
    // closes only when the webview name is "other", whatever the window name.
    const std::vector<Case> cases = {
        {30, "main", "main", ""},
        {20, "main", "main", ""},
        {10, "main", "main", ""},
        {10, "main", "main", "The resource id 10 is invalid."},
        // Another webview's table is not consulted.
        {40, "main", "main", "The resource id 40 is invalid."},
        {40, "unknown", "unknown", "The resource id 40 is invalid."},
        {40, "other", "main", ""},
    };
    for (const auto& c : cases) {
        auto closed = resources.close(c.webview, c.window, c.rid);
        EXPECT_EQ(closed ? std::string() : closed.error().message, c.outcome) << c.rid;
    }
    // Each close is followed at once by release, because the table held the only reference.
    EXPECT_EQ(log, (Log{"closed webview 30", "released webview 30", "closed window 20",
                        "released window 20", "closed app 10", "released app 10",
                        "closed other webview 40", "released other webview 40"}));
}

TEST(Resources, TheWebviewEntryWinsOverOthersWithTheSameId) {
    Log log;
    // A source that always draws 1 gives each of the three tables an entry with id 1; the tables
    // do not collide with one another.
    Resources resources(scripted({1}));
    resources.application().add(std::make_shared<Note>(&log, "app"));
    resources.window("main")->add(std::make_shared<Note>(&log, "window"));
    resources.webview("main")->add(std::make_shared<Note>(&log, "webview"));
    // Each close removes the first match, webview before window before application, so three
    // identical calls empty the three tables in turn.
    ASSERT_TRUE(resources.close("main", "main", 1));
    ASSERT_TRUE(resources.close("main", "main", 1));
    ASSERT_TRUE(resources.close("main", "main", 1));
    EXPECT_EQ(log, (Log{"closed webview", "released webview", "closed window", "released window",
                        "closed app", "released app"}));
}

TEST(Resources, ClearAllGoesApplicationThenWindowsThenWebviews) {
    Log log;
    // Entries go in out of order; the expected log shows clearAll releasing by level, and within
    // each level w1 before w2.
    Resources resources(scripted({1, 2, 3, 4, 5}));
    resources.webview("w2")->add(std::make_shared<Note>(&log, "webview w2"));
    resources.window("w1")->add(std::make_shared<Note>(&log, "window w1"));
    resources.webview("w1")->add(std::make_shared<Note>(&log, "webview w1"));
    resources.application().add(std::make_shared<Note>(&log, "app"));
    resources.window("w2")->add(std::make_shared<Note>(&log, "window w2"));
    resources.clearAll();
    EXPECT_EQ(log, (Log{"released app", "released window w1", "released window w2",
                        "released webview w1", "released webview w2"}));
}

TEST(Resources, DroppingAWindowReleasesItsTable) {
    Log log;
    Resources resources(scripted({1, 2}));
    resources.window("main")->add(std::make_shared<Note>(&log, "window"));
    resources.webview("main")->add(std::make_shared<Note>(&log, "webview"));
    // Dropping a window or a webview releases its entries without running close actions.
    resources.dropWindow("main");
    resources.dropWebview("main");
    EXPECT_EQ(log, (Log{"released window", "released webview"}));
    // Asking for the window again gives an empty table, so the old entries did not survive the
    // drop.
    EXPECT_EQ(resources.window("main")->size(), 0u);
}

} // namespace
} // namespace pensly::bridge
