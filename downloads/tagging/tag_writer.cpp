#include "downloads/tagging/tag_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

#include "downloads/tagging/audio_format.h"
#include "platform/unique_fd.h"

namespace tb::downloads {
namespace {

constexpr char kUploaderField[] = "UPLOADER";
constexpr char kMp4UploaderItem[] = "----:com.apple.iTunes:UPLOADER";

// The bytes of the file at [offset, offset + count), fewer at its end; nothing when a read fails.
std::optional<std::string> readAt(int fd, std::uint64_t offset, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

std::uint64_t bigEndian(std::string_view bytes)
{
    std::uint64_t value = 0;
    for (char byte : bytes)
        value = (value << 8) | static_cast<std::uint8_t>(byte);
    return value;
}

// The top-level boxes of an MP4 file must tile it exactly and include `moov`. A truncated
// download or bytes that only start like MP4 fail here, before TagLib would rewrite them.
bool mp4BoxesTile(int fd, std::uint64_t fileSize)
{
    bool movie = false;
    for (std::uint64_t at = 0; at < fileSize;) {
        const std::optional<std::string> head = readAt(fd, at, 16);
        if (!head || head->size() < 8)
            return false;
        std::uint64_t size = bigEndian(head->substr(0, 4));
        std::uint64_t headBytes = 8;
        if (size == 1) {  // a 64-bit size follows the type
            if (head->size() < 16)
                return false;
            size = bigEndian(head->substr(8, 8));
            headBytes = 16;
        } else if (size == 0) {  // the last box, to the end of the file
            size = fileSize - at;
        }
        if (size < headBytes || size > fileSize - at)
            return false;
        movie = movie || head->substr(4, 4) == "moov";
        at += size;
    }
    return movie;
}

struct FileFacts {
    AudioFormat format = AudioFormat::Unknown;
    bool readable = false;
    bool intact = true;  // for MP4: its boxes tile the file
};

FileFacts factsOf(const std::string& localPath)
{
    const platform::UniqueFd fd(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    const std::optional<std::string> head = readAt(fd.get(), 0, kAudioFormatProbeBytes);
    if (!head)
        return {};
    FileFacts facts{audioFormatOf(*head), true, true};
    if (const std::size_t id3Size = id3v2TagSize(*head); id3Size > 0) {
        const std::optional<std::string> behind = readAt(fd.get(), id3Size, kAudioFormatProbeBytes);
        if (behind && audioFormatOf(*behind) == AudioFormat::Flac)
            facts.format = AudioFormat::Flac;
    }
    if (facts.format == AudioFormat::Mp4)
        facts.intact = mp4BoxesTile(fd.get(), static_cast<std::uint64_t>(status.st_size));
    return facts;
}

TagLib::String utf8(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }

bool writeMp4(const std::string& localPath, const SongTags& tags)
{
    TagLib::MP4::File file(localPath.c_str(), false);
    if (!file.isValid() || file.readOnly() || file.tag() == nullptr)
        return false;
    TagLib::MP4::Tag& tag = *file.tag();
    const auto set = [&tag](const char* item, const std::string& value) {
        if (!value.empty())
            tag.setItem(item, TagLib::MP4::Item(TagLib::StringList(utf8(value))));
    };
    set("\251nam", tags.title);
    set("\251ART", tags.artist);
    set("\251day", tags.year);
    set("\251cmt", tags.comment);
    set(kMp4UploaderItem, tags.uploader);
    return file.save();
}

// Frames are handed to the tag, which owns them from then on.
void setId3Text(TagLib::ID3v2::Tag& tag, const char* id, const std::string& value)
{
    if (value.empty())
        return;
    tag.removeFrames(id);
    auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(id, TagLib::String::UTF8);
    frame->setText(utf8(value));
    tag.addFrame(frame.release());
}

void setId3Comment(TagLib::ID3v2::Tag& tag, const std::string& value)
{
    if (value.empty())
        return;
    // Comments with a description of their own belong to other programs; keep them.
    const TagLib::ID3v2::FrameList comments = tag.frameList("COMM");
    for (TagLib::ID3v2::Frame* frame : comments)
        if (static_cast<TagLib::ID3v2::CommentsFrame*>(frame)->description().isEmpty())
            tag.removeFrame(frame);
    auto frame = std::make_unique<TagLib::ID3v2::CommentsFrame>(TagLib::String::UTF8);
    frame->setLanguage("eng");
    frame->setText(utf8(value));
    tag.addFrame(frame.release());
}

void setId3UserText(TagLib::ID3v2::Tag& tag, const char* description, const std::string& value)
{
    if (value.empty())
        return;
    while (TagLib::ID3v2::UserTextIdentificationFrame* old = TagLib::ID3v2::UserTextIdentificationFrame::find(&tag, description))
        tag.removeFrame(old);
    auto frame = std::make_unique<TagLib::ID3v2::UserTextIdentificationFrame>(TagLib::String::UTF8);
    frame->setDescription(description);
    frame->setText(utf8(value));
    tag.addFrame(frame.release());
}

bool writeMpeg(const std::string& localPath, const SongTags& tags)
{
    TagLib::MPEG::File file(localPath.c_str(), false);
    if (!file.isValid() || file.readOnly())
        return false;
    TagLib::ID3v2::Tag& tag = *file.ID3v2Tag(true);
    setId3Text(tag, "TIT2", tags.title);
    setId3Text(tag, "TPE1", tags.artist);
    setId3Text(tag, "TDRC", tags.year);
    setId3Comment(tag, tags.comment);
    setId3UserText(tag, kUploaderField, tags.uploader);
    // Only the ID3v2 tag: an ID3v1 or APE tag the file came with stays as it is.
    return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
}

void setXiphFields(TagLib::Ogg::XiphComment& comment, const SongTags& tags)
{
    const auto set = [&comment](const char* field, const std::string& value) {
        if (!value.empty())
            comment.addField(field, utf8(value), true);
    };
    set("TITLE", tags.title);
    set("ARTIST", tags.artist);
    set("DATE", tags.year);
    set("COMMENT", tags.comment);
    set(kUploaderField, tags.uploader);
}

// FLAC and the Ogg formats keep their tags in one Xiph comment block.
template <typename AudioFile>
bool writeXiph(const std::string& localPath, const SongTags& tags)
{
    AudioFile file(localPath.c_str(), false);
    if (!file.isValid() || file.readOnly())
        return false;
    TagLib::Ogg::XiphComment* comment = nullptr;
    if constexpr (std::is_same_v<AudioFile, TagLib::FLAC::File>)
        comment = file.xiphComment(true);
    else
        comment = file.tag();
    if (comment == nullptr)
        return false;
    setXiphFields(*comment, tags);
    return file.save();
}

}  // namespace

TagResult writeSongTags(const std::string& localPath, const SongTags& tags)
{
    const FileFacts facts = factsOf(localPath);
    if (!facts.readable)
        return TagResult::Failed;
    if (!facts.intact)
        return TagResult::Failed;
    bool written = false;
    switch (facts.format) {
    case AudioFormat::Mp4: written = writeMp4(localPath, tags); break;
    case AudioFormat::Mpeg: written = writeMpeg(localPath, tags); break;
    case AudioFormat::Flac: written = writeXiph<TagLib::FLAC::File>(localPath, tags); break;
    case AudioFormat::OggVorbis: written = writeXiph<TagLib::Ogg::Vorbis::File>(localPath, tags); break;
    case AudioFormat::OggOpus: written = writeXiph<TagLib::Ogg::Opus::File>(localPath, tags); break;
    case AudioFormat::Unknown: return TagResult::UnknownFormat;
    }
    return written ? TagResult::Written : TagResult::Failed;
}

}  // namespace tb::downloads
