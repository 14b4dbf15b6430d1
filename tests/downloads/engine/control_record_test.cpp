// The control record and the byte-range sets it is made of, without a server: what is read
// back, what is never trusted, and how missing bytes are shared out.

#include "downloads/engine/control_record.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <filesystem>

namespace tb::downloads::test {
namespace {

ByteRanges rangesOf(std::initializer_list<ByteRange> list)
{
    ByteRanges ranges;
    for (const auto& range : list)
        ranges.add(range);
    return ranges;
}

ControlRecord sampleRecord()
{
    return {"http://127.0.0.1:8080/2016/jy/ok1/XII/a%20b.m4a",
            "a b.m4a.x1y2z3.part",
            1000000,
            {"\"6b1e0393-7a1200\"", "Sun, 13 Dec 2026 02:31:47 GMT"},
            rangesOf({{0, 4096}, {200000, 265536}, {999000, 1000000}})};
}

TEST(ByteRanges, MergesWhatOverlapsOrTouchesAndListsWhatIsMissing)
{
    struct Case {
        std::vector<ByteRange> added;
        std::vector<ByteRange> ranges;
        std::vector<ByteRange> missingOf100;
    };
    const std::vector<Case> cases = {
        {{}, {}, {{0, 100}}},
        {{{10, 20}, {30, 40}}, {{10, 20}, {30, 40}}, {{0, 10}, {20, 30}, {40, 100}}},
        {{{30, 40}, {10, 20}, {20, 30}}, {{10, 40}}, {{0, 10}, {40, 100}}},  // touching ranges join
        {{{10, 50}, {20, 30}}, {{10, 50}}, {{0, 10}, {50, 100}}},            // one inside another
        {{{40, 60}, {10, 20}, {15, 45}}, {{10, 60}}, {{0, 10}, {60, 100}}},  // one bridging two
        {{{0, 100}}, {{0, 100}}, {}},
        {{{5, 5}, {7, 3}}, {}, {{0, 100}}},  // empty and reversed ranges add nothing
    };
    for (const auto& c : cases) {
        ByteRanges ranges;
        for (const auto& range : c.added)
            ranges.add(range);
        EXPECT_EQ(ranges.ranges(), c.ranges);
        EXPECT_EQ(ranges.missing(100), c.missingOf100);
    }
    EXPECT_EQ(rangesOf({{0, 10}, {20, 25}}).coveredBytes(), 15);
}

TEST(ByteRanges, ShareOutHalvesTheLargestGapUntilEveryConnectionHasOne)
{
    EXPECT_EQ(shareOut({{0, 100000}}, 4, 20480),
              (std::vector<ByteRange>{{0, 25000}, {25000, 50000}, {50000, 75000}, {75000, 100000}}));
    // Gaps too small to halve stay as they are; order by position is kept.
    EXPECT_EQ(shareOut({{0, 30000}, {50000, 150000}}, 3, 20480),
              (std::vector<ByteRange>{{0, 30000}, {50000, 100000}, {100000, 150000}}));
    EXPECT_EQ(shareOut({{0, 40000}}, 5, 20480), (std::vector<ByteRange>{{0, 40000}}));
    EXPECT_EQ(shareOut({{0, 10}, {20, 30}, {40, 50}}, 2, 1), (std::vector<ByteRange>{{0, 10}, {20, 30}, {40, 50}}));
    EXPECT_EQ(splitEvenly(10, 3), (std::vector<ByteRange>{{0, 3}, {3, 6}, {6, 10}}));
}

TEST(ControlRecord, ReadsBackWhatWasWritten)
{
    std::vector<ControlRecord> records = {sampleRecord()};
    records.push_back({"http://h/x", "x.abcdef.part", 1, {}, {}});  // no validators, nothing complete
    ControlRecord cached = sampleRecord();
    cached.bootId = "3f1c2a9e-0b6d-4c47-9a51-1d2e3f405162";
    cached.cached = rangesOf({{0, 300000}, {999000, 1000000}});
    records.push_back(cached);
    ControlRecord many = sampleRecord();
    many.complete = {};
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(kMaxRecordRanges); ++i)
        many.complete.add(i * 10, i * 10 + 5);
    records.push_back(many);
    for (const auto& record : records) {
        const auto decoded = decodeRecord(encodeRecord(record));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, record);
    }
}

TEST(ControlRecord, CachedRangesCountOnlyInTheBootThatWroteThem)
{
    ASSERT_FALSE(currentBootId().empty());
    ControlRecord record = sampleRecord();  // 4096 + 65536 + 1000 bytes on the disk
    record.cached = rangesOf({{0, 300000}});
    struct Case {
        std::string bootId;
        std::int64_t trusted;
    };
    const std::vector<Case> cases = {
        {currentBootId(), 300000 + 1000},       // the same boot: the file cache still holds them
        {"another-boot", 4096 + 65536 + 1000},  // restarted since: only what was on the disk
        {"", 4096 + 65536 + 1000},
    };
    for (const auto& c : cases) {
        record.bootId = c.bootId;
        EXPECT_EQ(trustedRanges(record).coveredBytes(), c.trusted) << c.bootId;
    }
}

TEST(ControlRecord, NeverTrustsATruncatedOrAlteredRecord)
{
    const std::string bytes = encodeRecord(sampleRecord());
    for (std::size_t length = 0; length < bytes.size(); ++length)
        ASSERT_FALSE(decodeRecord(bytes.substr(0, length))) << "truncated to " << length;
    ASSERT_FALSE(decodeRecord(bytes + '\0'));
    for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
        std::string flipped = bytes;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        ASSERT_FALSE(decodeRecord(flipped)) << "bit " << bit;
    }
}

TEST(ControlRecord, RefusesWellSealedRecordsThatBreakItsRules)
{
    // Each is checksummed correctly, as a foreign program or an old bug might write it.
    std::vector<ControlRecord> bad(9, sampleRecord());
    bad[0].total = 0;
    bad[1].partialName = "../../outside.part";
    bad[2].partialName.clear();
    bad[3].url.clear();
    bad[4].validators.etag = "\"x\"\r\nX-Injected: 1";  // goes back onto the wire in If-Range
    bad[5].complete.add(999990, 1000010);               // past the end of the file
    bad[6].url = std::string(kMaxRecordUrl + 1, 'u');
    bad[7].cached.add(999999, 1000001);  // cached, past the end of the file
    bad[8].bootId = "boot\nid";
    for (const auto& record : bad)
        EXPECT_FALSE(decodeRecord(encodeRecord(record)));
    EXPECT_FALSE(decodeRecord("TBCR"));
    EXPECT_FALSE(decodeRecord(std::string(kMaxRecordBytes + 1, 'T')));
}

TEST(ControlRecord, FileIsReplacedWholeAndLinksOrDamageAreUnusable)
{
    TempDir dir;
    const std::string path = dir / "song.m4a.tbrecord";
    EXPECT_EQ(readRecordFile(path).state, RecordState::Missing);
    ASSERT_TRUE(writeRecordFile(path, sampleRecord()));
    ControlRecord later = sampleRecord();
    later.complete.add(4096, 200000);
    ASSERT_TRUE(writeRecordFile(path, later));
    const RecordFile read = readRecordFile(path);
    ASSERT_EQ(read.state, RecordState::Valid);
    EXPECT_EQ(read.record, later);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"song.m4a.tbrecord"});  // no temporary left

    ControlRecord tooLong = sampleRecord();
    tooLong.url = std::string(kMaxRecordUrl + 1, 'u');
    EXPECT_FALSE(writeRecordFile(path, tooLong));  // never writes what it could not read back
    EXPECT_EQ(readRecordFile(path).record, later);

    writeFile(dir / "target", encodeRecord(later));
    std::filesystem::create_symlink(dir / "target", dir / "link.tbrecord");
    EXPECT_EQ(readRecordFile(dir / "link.tbrecord").state, RecordState::Unusable);
    writeFile(path, encodeRecord(later).substr(0, 20));
    EXPECT_EQ(readRecordFile(path).state, RecordState::Unusable);
    ::mkfifo((dir / "fifo.tbrecord").c_str(), 0600);
    EXPECT_EQ(readRecordFile(dir / "fifo.tbrecord").state, RecordState::Unusable);  // and does not block
}

TEST(ControlRecord, FollowsOnlyThePartialNamesItsOwnFilesGet)
{
    const std::string final = "/music/a b.m4a";
    EXPECT_TRUE(isPartialNameFor("a b.m4a.x1y2z3.part", final));
    for (const std::string name : {"a b.m4a.X1Y2Z3.part", "a b.m4a.x1y2z.part", "a b.m4a.x1y2z3.parts", "b.m4a.x1y2z3.part",
                                   "a b.m4a", "../a b.m4a.x1y2z3.part", "a b.m4a.x1/2z3.part", ""})
        EXPECT_FALSE(isPartialNameFor(name, final)) << name;
    EXPECT_EQ(siblingPath("/music/a.m4a.tbrecord", "a.m4a.x1y2z3.part"), "/music/a.m4a.x1y2z3.part");
}

// The queue counts a name as taken, and clears an unfinished song away, by these names: one
// missed leaves litter behind, one too many deletes a file of the user's.
TEST(ControlRecord, KnowsEveryFileAnUnfinishedDownloadKeepsBesideItsName)
{
    const std::string final = "a b.m4a";
    for (const std::string name : {"a b.m4a.x1y2z3.part", "a b.m4a.tbrecord", "a b.m4a.tbrecord.q9w8e7"})
        EXPECT_TRUE(isSideFileOf(name, final)) << name;
    for (const std::string name :
         {"a b.m4a", "a b.m4a.tbrecord.q9w8e", "a b.m4a.tbrecord.Q9W8E7", "a b.m4a.tbrecords", "a b.m4a.tbrecord.q9w8e7.part",
          "b.m4a.tbrecord", "a b.m4a.x1y2z3.part.tbrecord", "a b.m4a.x1y2z3", ""})
        EXPECT_FALSE(isSideFileOf(name, final)) << name;
    // The longest of them, which a final name must leave room for.
    EXPECT_EQ(std::string("a b.m4a.tbrecord.q9w8e7").size(), final.size() + kLongestSideFileSuffix);
}

}  // namespace
}  // namespace tb::downloads::test
