/*
 * Maps task outcomes to a Chinese and an English reason through one table. Both lookups share the
 * same linear search, so an outcome missing from the table reads as empty in both languages.
 */
#include "downloads/engine/outcome_reason.h"

#include <array>

#include "downloads/engine/download_engine.h"

namespace tb::downloads {
namespace {

struct OutcomeWords {
    TaskOutcome outcome;
    std::string_view chinese;
    std::string_view english;
};

// The array's count must grow with each row added. The English reason for kOutcomePathTooLong
// writes kMaxLocalPath's 259 out as text, so it must change with that constant.
constexpr std::array<OutcomeWords, 11> kReasons{{
    {kOutcomeStopped, "下载被中止", "the download was stopped"},
    {kOutcomeConnectFailed, "无法连接服务器", "the server could not be reached"},
    {kOutcomeHttpError, "服务器返回了错误", "the server answered with an error"},
    {kOutcomeNoLength, "服务器没有返回文件大小", "the server did not say how long the file is"},
    {kOutcomeFileError, "无法创建或写入本地文件", "the local file could not be created or written"},
    {kOutcomeGivenUp, "文件已存在，已放弃下载", "no free file name was left"},
    {kOutcomeIncomplete, "文件没有下载完整", "the file could not be received completely"},
    {kOutcomePathTooLong, "保存路径太长", "the local path is longer than 259 bytes"},
    {kOutcomeUnsupported, "不支持这种网址", "only http and https addresses can be fetched"},
    {kOutcomeNotAudio, "服务器返回的是网页，不是歌曲文件", "the server sent a web page, not a song file"},
    {kOutcomeServerBusy, "服务器一直忙，稍后再试", "the server kept answering that it is busy (429 or 503)"},
}};

// The first matching row wins; null when none matches.
const OutcomeWords* wordsFor(int outcome)
{
    for (const OutcomeWords& words : kReasons)
        if (words.outcome == outcome)
            return &words;
    return nullptr;
}

}  // namespace

std::string_view outcomeReason(int outcome)
{
    const OutcomeWords* words = wordsFor(outcome);
    return words ? words->chinese : std::string_view();
}

std::string_view outcomeReasonInEnglish(int outcome)
{
    const OutcomeWords* words = wordsFor(outcome);
    return words ? words->english : std::string_view();
}

}  // namespace tb::downloads
