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
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

#include "downloads/tagging/audio_format.h"
#include "downloads/tagging/audio_payload.h"
#include "downloads/tagging/mp4_layout.h"
#include "downloads/tagging/song_copy.h"
#include "platform/unique_fd.h"

namespace tb::downloads {
namespace {

constexpr char kUploaderField[] = "UPLOADER";
constexpr char kMp4UploaderItem[] = "----:com.apple.iTunes:UPLOADER";

TagLib::String utf8(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }

// Refuses a file whose top-level boxes do not tile it (a truncated download, bytes that only
// start like MP4) or whose tables TagLib would write past (see mp4TablesFit), and keeps
// TagLib from moving the audio behind a growing moov box (see moveMovieBehindMedia).
bool prepareMp4(const std::string& localPath)
{
    const platform::UniqueFd fd(::open(localPath.c_str(), O_RDWR | O_CLOEXEC));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0)
        return false;
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    const std::optional<std::vector<Mp4Box>> boxes = mp4TopBoxes(fd.get(), fileSize);
    if (!boxes || !mp4TablesFit(fd.get(), *boxes))
        return false;
    // Where moov stays ahead of the audio TagLib moves the audio itself: slower, as correct.
    (void)moveMovieBehindMedia(fd.get(), *boxes, fileSize);
    return true;
}

bool writeMp4(const std::string& localPath, const SongTags& tags)
{
    if (!prepareMp4(localPath))
        return false;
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

void setId3Fields(TagLib::ID3v2::Tag& tag, const SongTags& tags)
{
    setId3Text(tag, "TIT2", tags.title);
    setId3Text(tag, "TPE1", tags.artist);
    setId3Text(tag, "TDRC", tags.year);
    setId3Comment(tag, tags.comment);
    setId3UserText(tag, kUploaderField, tags.uploader);
}

bool writeMpeg(const std::string& localPath, const SongTags& tags)
{
    TagLib::MPEG::File file(localPath.c_str(), false);
    if (!file.isValid() || file.readOnly())
        return false;
    setId3Fields(*file.ID3v2Tag(true), tags);
    // Only the ID3v2 tag: an ID3v1 or APE tag the file came with stays as it is.
    return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
}

// WAVE players read one of two tags: an ID3v2 tag in a chunk of its own, or the RIFF INFO
// list (many Linux players, through GStreamer, read only that one). Both get the fields that
// INFO has: INAM title, IART artist, ICRD date, ICMT comment; the uploader only goes to ID3v2.
void setInfoFields(TagLib::RIFF::Info::Tag& info, const SongTags& tags)
{
    const auto set = [&info](const char* field, const std::string& value) {
        if (!value.empty())
            info.setFieldText(field, utf8(value));
    };
    set("INAM", tags.title);
    set("IART", tags.artist);
    set("ICRD", tags.year);
    set("ICMT", tags.comment);
}

bool writeWav(const std::string& localPath, const SongTags& tags)
{
    TagLib::RIFF::WAV::File file(localPath.c_str(), false);
    if (!file.isValid() || file.readOnly() || file.ID3v2Tag() == nullptr || file.InfoTag() == nullptr)
        return false;
    setId3Fields(*file.ID3v2Tag(), tags);
    setInfoFields(*file.InfoTag(), tags);
    return file.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone, TagLib::ID3v2::v4);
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

bool writeTagsInto(const std::string& path, AudioFormat format, const SongTags& tags)
{
    switch (format) {
    case AudioFormat::Mp4: return writeMp4(path, tags);
    case AudioFormat::Mpeg: return writeMpeg(path, tags);
    case AudioFormat::Flac: return writeXiph<TagLib::FLAC::File>(path, tags);
    case AudioFormat::OggVorbis: return writeXiph<TagLib::Ogg::Vorbis::File>(path, tags);
    case AudioFormat::OggOpus: return writeXiph<TagLib::Ogg::Opus::File>(path, tags);
    case AudioFormat::Wav: return writeWav(path, tags);
    case AudioFormat::Unknown: break;
    }
    return false;
}

}  // namespace

TagResult writeSongTags(const std::string& localPath, const SongTags& tags)
{
    const platform::UniqueFd served(::open(localPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!served.valid() || ::fstat(served.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return TagResult::Failed;
    const std::optional<AudioFormat> format = audioFormatOfFile(served.get());
    if (!format)
        return TagResult::Failed;
    if (*format == AudioFormat::Unknown)
        return TagResult::UnknownFormat;
    // A layout that claims more or less than the file holds is where tag writers cut audio.
    if (!audioLayoutHolds(served.get(), *format))
        return TagResult::Failed;
    std::optional<SongCopy> copy = SongCopy::of(localPath, served.get(), status);
    if (!copy || !writeTagsInto(copy->path(), *format, tags))
        return TagResult::Failed;
    if (compareAudio(served.get(), copy->fd(), *format) != AudioMatch::Same || !copy->replaceOriginal())
        return TagResult::Failed;
    return TagResult::Written;
}

}  // namespace tb::downloads
