// The part table without a server: which range a connection gets when its own is done, and
// that no byte is ever counted for two connections. A clock set by the test stands in for time.

#include "downloads/engine/part_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <random>

namespace tb::downloads::test {
namespace {

using namespace std::chrono_literals;
using Clock = PartTable::Clock;
using Ms = std::chrono::milliseconds;

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

// Gives the part table a time that only moves when the test calls set, so speeds and stalls depend
// on the scripted times alone. The start is an hour past the clock's zero, so set(0ms) never
// yields a default-constructed time point.
class TestClock {
public:
    PartTable::Now source()
    {
        // The lambda captures this and reads m_now on every call, so the clock must outlive any
        // table built from it, and later set calls change what the table sees.
        return [this] { return m_now; };
    }
    void set(Ms sinceStart) { m_now = kStart + sinceStart; }

private:
    static constexpr Clock::time_point kStart = Clock::time_point{} + 1h;
    Clock::time_point m_now = kStart;
};

// `bytes` counted by the part's holder `at` after the start.
struct Claim {
    // Offset from the clock's start, the same scale that TestClock::set takes.
    Ms at;
    std::int64_t bytes;
};

// One part as handed out at time zero. A nonzero heldSince delays the hold until that time, so the
// part has no bytes and a late start when speeds are judged.
struct PartSetup {
    ByteRange range;
    int holder = 0;  // 0: unheld
    std::vector<Claim> claims = {};
    bool waiting = false;  // the holder waits to retry
    Ms heldSince = 0ms;
};

struct Row {
    std::int64_t pos;
    std::int64_t end;
    int holder;
    // The defaulted comparison, together with PrintTo, lets EXPECT_EQ compare and print whole
    // tables of rows.
    bool operator==(const Row&) const = default;
};

// gtest finds this by argument-dependent lookup in this namespace, so failing comparisons print
// positions and holders rather than raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << "{" << row.pos << ", " << row.end << ", holder " << row.holder << "}"; }

// pos has advanced past every counted byte, so a completed part shows pos equal to end.
std::vector<Row> rowsOf(const PartTable& table)
{
    std::vector<Row> rows;
    for (std::size_t i = 0; i < table.size(); ++i)
        rows.push_back({table[i].pos, table[i].end, table[i].holder});
    return rows;
}

// Builds the table the way a download gets there: the parts handed out, then each holder's
// bytes counted in time order up to `until`.
void build(PartTable& table, TestClock& clock, const std::vector<PartSetup>& parts, Ms until)
{
    std::vector<ByteRange> ranges;
    for (const auto& part : parts)
        ranges.push_back(part.range);
    // Set to zero before add, so every part starts at the clock's start.
    clock.set(0ms);
    table.add(ranges, 0);
    // The multimap keeps events in time order. Equal times keep insertion order, which is part
    // order and then claim order.
    std::multimap<Ms, std::pair<std::size_t, std::int64_t>> claims;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        for (const auto& claim : parts[i].claims)
            claims.insert({claim.at, {i, claim.bytes}});
        // A zero-byte entry marks a delayed hold, so a Claim of zero bytes would be taken as a
        // hold, not a count. Holders without heldSince take their part at once, at time zero.
        if (parts[i].holder != 0 && parts[i].heldSince > 0ms)
            claims.insert({parts[i].heldSince, {i, 0}});  // handed out then: no bytes yet
        else if (parts[i].holder != 0)
            table.hold(i, parts[i].holder);
    }
    for (const auto& [at, claim] : claims) {
        // Events are sorted, so the first one past until ends the replay. Later claims stay
        // unapplied, which lets one setup be judged at several moments.
        if (at > until)
            break;
        clock.set(at);
        const auto [index, bytes] = claim;
        if (bytes == 0)
            table.hold(index, parts[index].holder);
        else
            ASSERT_EQ(table.claim(index, bytes, parts[index].holder), bytes);
    }
    // Waiting is set after the replay, at the clock time of the last applied event.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].waiting)
            table.setWaiting(parts[i].holder, i, true);
    }
}

struct Scenario {
    const char* name;
    std::vector<PartSetup> parts;
    Ms askAt;
    // from is the asked position and maySplit allows splitting. A scenario uses both only when it
    // needs them.
    int asker;  // its own part, when it holds one, is done
    std::optional<ByteRange> gets;
    std::vector<Row> after;
    std::int64_t from = 0;
    bool maySplit = true;
};

TEST(PartTable, AFinishedConnectionTakesTheRangeThatWillTakeLongest)
{
    // Connection 3 has finished its part C [12M, 13M) in each scenario that has one.
    const PartSetup doneC{{12 * MiB, 13 * MiB}, 3, {{500ms, 1 * MiB}}};
    // A at 4 MiB/s until 500 ms, then nothing; B steadily at 1 MiB/s.
    const std::vector<PartSetup> aStallsAfterHalfASecond = {
        {{0, 8 * MiB}, 1, {{500ms, 2 * MiB}}},
        {{8 * MiB, 16 * MiB}, 2, {{500ms, 512 * KiB}, {1000ms, 512 * KiB}, {1500ms, 512 * KiB}, {2000ms, 512 * KiB}}},
        doneC,
    };
    // A measured at 2 MiB/s; B handed out at 900 ms and silent since.
    const std::vector<PartSetup> bJustHandedOut = {
        {{0, 4 * MiB}, 1, {{500ms, 1 * MiB}, {1000ms, 1 * MiB}}},
        {{4 * MiB, 8 * MiB}, 2, {}, false, 900ms},
        doneC,
    };
    // Worked example for the first case. A counted 2 MiB in 500 ms, so it runs at 4 MiB/s with 6
    // MiB left. B counted 100 KiB, so it runs at 200 KiB/s with 3996 KiB left. B is halved at 8
    // MiB + 100 KiB + 1998 KiB, which is 10 MiB + 50 KiB. The asker's done part C drops to holder
    // 0, and the taken half is appended as a new row. The minimum cases fix a half at 64 KiB: 128
    // KiB left splits, 120 KiB does not.
    const std::vector<Scenario> scenarios = {
        {"a slow holder loses the second half of its range, though another range is larger",
         {{{0, 8 * MiB}, 1, {{500ms, 2 * MiB}}},           // 6 MiB left at 4 MiB/s: 1.5 s
          {{8 * MiB, 12 * MiB}, 2, {{500ms, 100 * KiB}}},  // 3.9 MiB left at 200 KiB/s: 20 s
          doneC},
         600ms,
         3,
         ByteRange{10 * MiB + 50 * KiB, 12 * MiB},
         {{2 * MiB, 8 * MiB, 1},
          {8 * MiB + 100 * KiB, 10 * MiB + 50 * KiB, 2},
          {13 * MiB, 13 * MiB, 0},
          {10 * MiB + 50 * KiB, 12 * MiB, 3}}},
        {"a holder not stalled yet keeps its measured speed",
         aStallsAfterHalfASecond,
         1400ms,
         3,
         ByteRange{12 * MiB + 512 * KiB, 16 * MiB},
         {{2 * MiB, 8 * MiB, 1},
          {9 * MiB, 12 * MiB + 512 * KiB, 2},
          {13 * MiB, 13 * MiB, 0},
          {12 * MiB + 512 * KiB, 16 * MiB, 3}}},
        {"a holder silent for two speed windows counts as stalled, however fast it was",
         aStallsAfterHalfASecond,
         2000ms,
         3,
         ByteRange{5 * MiB, 8 * MiB},
         {{2 * MiB, 5 * MiB, 1}, {10 * MiB, 16 * MiB, 2}, {13 * MiB, 13 * MiB, 0}, {5 * MiB, 8 * MiB, 3}}},
        {"a holder waiting to retry loses its part whole, however small and however fast it was",
         {{{0, 8 * MiB}, 1, {{500ms, 1 * MiB}}},  // 3.5 s left
          {{8 * MiB, 8 * MiB + 100 * KiB}, 2, {{500ms, 50 * KiB}}, true},
          doneC},  // 0.5 s left
         600ms,
         3,
         ByteRange{8 * MiB + 50 * KiB, 8 * MiB + 100 * KiB},
         {{1 * MiB, 8 * MiB, 1}, {8 * MiB + 50 * KiB, 8 * MiB + 100 * KiB, 3}, {13 * MiB, 13 * MiB, 0}}},
        {"a slow range whose halves would be below the minimum is left; the next longest is split",
         {{{0, 8 * MiB}, 1, {{500ms, 4 * MiB}}}, {{8 * MiB, 8 * MiB + 130 * KiB}, 2, {{500ms, 10 * KiB}}}, doneC},
         600ms,
         3,
         ByteRange{6 * MiB, 8 * MiB},
         {{4 * MiB, 6 * MiB, 1}, {8 * MiB + 10 * KiB, 8 * MiB + 130 * KiB, 2}, {13 * MiB, 13 * MiB, 0}, {6 * MiB, 8 * MiB, 3}}},
        {"halves of exactly the minimum are split off",
         {{{0, 8 * MiB}, 1, {{500ms, 4 * MiB}}}, {{8 * MiB, 8 * MiB + 138 * KiB}, 2, {{500ms, 10 * KiB}}}, doneC},
         600ms,
         3,
         ByteRange{8 * MiB + 74 * KiB, 8 * MiB + 138 * KiB},
         {{4 * MiB, 8 * MiB, 1},
          {8 * MiB + 10 * KiB, 8 * MiB + 74 * KiB, 2},
          {13 * MiB, 13 * MiB, 0},
          {8 * MiB + 74 * KiB, 8 * MiB + 138 * KiB, 3}}},
        {"only ranges below twice the minimum: nothing to take",
         {{{0, 100 * KiB}, 1, {{500ms, 10 * KiB}}}, doneC},
         600ms,
         3,
         std::nullopt,
         {{10 * KiB, 100 * KiB, 1}, {13 * MiB, 13 * MiB, 0}}},
        {"a part just handed out is not judged yet: the measured one is split",
         bJustHandedOut,
         1500ms,
         3,
         ByteRange{3 * MiB, 4 * MiB},
         {{2 * MiB, 3 * MiB, 1}, {4 * MiB, 8 * MiB, 2}, {13 * MiB, 13 * MiB, 0}, {3 * MiB, 4 * MiB, 3}}},
        {"a part handed out over two speed windows ago that brought nothing counts as stalled",
         bJustHandedOut,
         2000ms,
         3,
         ByteRange{6 * MiB, 8 * MiB},
         {{2 * MiB, 4 * MiB, 1}, {4 * MiB, 6 * MiB, 2}, {13 * MiB, 13 * MiB, 0}, {6 * MiB, 8 * MiB, 3}}},
        {"a part nobody holds goes first, whole",
         {{{0, 4 * MiB}, 1, {{500ms, 10 * KiB}}}, {{4 * MiB, 8 * MiB}, 0}, doneC},
         600ms,
         3,
         ByteRange{4 * MiB, 8 * MiB},
         {{10 * KiB, 4 * MiB, 1}, {4 * MiB, 8 * MiB, 3}, {13 * MiB, 13 * MiB, 0}}},
        {"an unheld part before the asked position is not taken, nor is a range split when splitting is off",
         {{{0, 4 * MiB}, 0}, {{4 * MiB, 8 * MiB}, 1, {{500ms, 10 * KiB}}}},
         600ms,
         2,
         std::nullopt,
         {{0, 4 * MiB, 0}, {4 * MiB + 10 * KiB, 8 * MiB, 1}},
         5 * MiB,
         false},
        {"every part complete: nothing to take, and the asker's own part is let go",
         {{{0, 1 * MiB}, 1, {{500ms, 1 * MiB}}}, {{1 * MiB, 2 * MiB}, 2, {{500ms, 1 * MiB}}}, doneC},
         600ms,
         3,
         std::nullopt,
         {{1 * MiB, 1 * MiB, 1}, {2 * MiB, 2 * MiB, 2}, {13 * MiB, 13 * MiB, 0}}},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        TestClock clock;
        PartTable table(clock.source());
        build(table, clock, s.parts, s.askAt);
        // The asker's own part is found as the complete one it holds. If it holds none, own stays
        // empty, as in the case where connection 2 asks.
        std::optional<std::size_t> own;
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i].holder == s.asker && table[i].complete())
                own = i;
        }
        // The replay may have stopped earlier, so the clock is moved to the asking time before
        // speeds are judged.
        clock.set(s.askAt);
        const auto taken = table.takeOver(s.asker, own, s.from, s.maySplit);
        ASSERT_EQ(taken.has_value(), s.gets.has_value());
        if (taken) {
            EXPECT_EQ((ByteRange{table[*taken].pos, table[*taken].end}), *s.gets);
            // A range just taken over never starts out waiting, even when its previous holder was
            // waiting.
            EXPECT_FALSE(table[*taken].holderWaiting);
        }
        // The whole table is compared, so the giver's shortened end and the released part are
        // checked too.
        EXPECT_EQ(rowsOf(table), s.after);
    }
}

TEST(PartTable, AHolderCountsNoBytePastAShortenedEndNorAnyOnceItsPartIsTakenWhole)
{
    TestClock clock;
    PartTable table(clock.source());
    build(table, clock, {{{0, 1 * MiB}, 1, {{500ms, 10 * KiB}}}, {{1 * MiB, 2 * MiB}, 2, {{500ms, 1 * MiB}}}}, 500ms);
    clock.set(600ms);
    // Part 0 has 1 MiB - 10 KiB = 1014 KiB left. The half is 507 KiB, so the new end is 10 KiB +
    // 507 KiB.
    const auto half = table.takeOver(2, 1, 0, true);  // splits part 0 at 517 KiB
    ASSERT_TRUE(half);
    // The claim is capped from pos 10 KiB to the new end of 517 KiB, whatever the holder asks for.
    EXPECT_EQ(table.claim(0, 1 * MiB, 1), 507 * KiB) << "only up to the new end";
    EXPECT_EQ(table.claim(0, 1, 1), 0);
    EXPECT_EQ(table.claim(*half, 1, 1), 0) << "not the holder";

    table.setWaiting(2, *half, true);
    // Its holder waits to retry, so the half is taken whole. The same index comes back rather than
    // a new split part.
    EXPECT_EQ(table.takeOver(1, 0, 0, true), half);
    EXPECT_FALSE(table[*half].holderWaiting);
    table.setWaiting(1, *half, true);
    // Only the current holder's waiting flag counts. Connection 2 no longer holds the part, so its
    // clear call leaves connection 1's flag set.
    table.setWaiting(2, *half, false);  // the old holder's wait ends: the part is not its own now
    EXPECT_TRUE(table[*half].holderWaiting);
    // Bytes are counted only for the part's current holder.
    EXPECT_EQ(table.claim(*half, 1 * KiB, 2), 0);
    EXPECT_EQ(table.claim(*half, 1 * KiB, 1), 1 * KiB);
}

// Connections claiming, stalling, waiting to retry and taking over in a random order: every
// byte of the file is counted exactly once, at the position its holder writes it.
TEST(PartTable, ClaimsNeverOverlapAndCoverTheFile)
{
    // The odd tail makes the even split uneven and leaves a last part that is not a whole number
    // of KiB.
    constexpr std::int64_t total = 3 * MiB + 12345;
    constexpr int connections = 5;
    int splits = 0;
    int takenWhole = 0;
    for (unsigned seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        TestClock clock;
        PartTable table(clock.source());
        table.add(splitEvenly(total, connections), 1);
        // Indexed by connection number. Slot 0 is unused, and connection 1 starts on part 0
        // without a hold call here.
        std::vector<std::optional<std::size_t>> own = {std::nullopt, 0};
        for (int c = 2; c <= connections; ++c) {
            table.hold(static_cast<std::size_t>(c - 1), c);
            own.push_back(static_cast<std::size_t>(c - 1));
        }
        std::vector<bool> ended(connections + 1, false);
        // Slot 0 counts as ended, so it never keeps the loop running.
        ended[0] = true;
        ByteRanges counted;
        Ms now = 0ms;
        // The step cap bounds a run that never finishes. The allComplete assertion afterwards
        // turns such a run into a failure.
        for (int step = 0; step < 200000 && std::count(ended.begin(), ended.end(), false) > 0; ++step) {
            // Steps of up to 119 ms let speed windows pass, so holders that stay silent come to
            // count as stalled.
            now += Ms(random() % 120);
            clock.set(now);
            const int c = 1 + static_cast<int>(random() % connections);
            if (ended[c])
                continue;
            auto& part = own[c];
            // A connection that lost its part while waiting finds out here, the way a real
            // connection would on its next claim.
            if (part && !table.holds(c, *part)) {
                part.reset();  // taken whole while it waited
                ++takenWhole;
            }
            // A connection with no part, or a finished one, asks for more. An empty answer means
            // nothing is left, and the connection ends.
            if (!part || table[*part].complete()) {
                part = table.takeOver(c, part, 0, true);
                ended[c] = !part;
                continue;
            }
            // One step in four toggles waiting, one stays silent, and two claim up to 96 KiB.
            switch (random() % 4) {
            case 0: table.setWaiting(c, *part, (random() % 2) == 0); break;
            case 1: break;  // silent this step
            default: {
                // The position is read before the claim, because the claimed bytes start there.
                const std::int64_t at = table[*part].pos;
                const std::int64_t bytes = table.claim(*part, 1 + static_cast<std::int64_t>(random() % (96 * KiB)), c);
                const std::int64_t before = counted.coveredBytes();
                counted.add(at, at + bytes);
                // The union can grow by less than the claimed count only if some of those bytes
                // were already counted.
                ASSERT_EQ(counted.coveredBytes(), before + bytes) << "bytes at " << at << " counted twice";
            }
            }
        }
        ASSERT_TRUE(table.allComplete());
        // Together the counted bytes must form exactly one range from zero to the file's end, with
        // no gap.
        EXPECT_EQ(counted.ranges(), (std::vector<ByteRange>{{0, total}}));
        // Every part beyond the initial five came from a split.
        splits += static_cast<int>(table.size()) - connections;
    }
    // Both ways of taking over were exercised.
    EXPECT_GT(splits, 0);
    EXPECT_GT(takenWhole, 0);
}

}  // namespace
}  // namespace tb::downloads::test
