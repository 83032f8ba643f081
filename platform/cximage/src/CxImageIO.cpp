// Format detection, codec dispatch, files and handed-out buffers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "CxBmpCodec.h"
#include "CxImage.h"
#include "CxJpegCodec.h"
#include "CxPngCodec.h"

namespace {

// Each test checks the size before it touches the bytes, so short input falls through to unknown.
// The packed DIB test comes last because it has no fixed leading signature to go by and should not
// claim data that a signature already identifies.
uint32_t DetectFormat(const uint8_t* data, uint32_t size)
{
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return CXIMAGE_FORMAT_BMP;
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return CXIMAGE_FORMAT_PNG;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return CXIMAGE_FORMAT_JPG;
    if (CxBmpCodec::IsPackedDib(data, size)) return CXIMAGE_FORMAT_BMP;
    return CXIMAGE_FORMAT_UNKNOWN;
}

// Each failure path sets a non-empty error, which Load relies on to tell failure from success. An
// empty regular file succeeds with an empty vector.
bool ReadWholeFile(const char* path, std::vector<uint8_t>& out, std::string& error)
{
    // Opened without blocking so that a FIFO or a device with no writer does
    // not hang the caller; only a regular file is read.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = std::string("Cannot open file: ") + std::strerror(errno);
        return false;
    }
    // The check runs on the open descriptor, not on the path, so the file examined is the one that
    // is read even if the name is replaced meanwhile.
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) error = "Not a regular file.";
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) ok = false, error = "Cannot read file.";
    else if (static_cast<uint64_t>(st.st_size) > kCxMaxInputBytes) ok = false, error = "File too large.";
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (ok && done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A result of 0 means the file became shorter after fstat; that counts as a failure,
            // so the vector is not passed on with an unread zero-filled tail.
            if (n <= 0) ok = false, error = "Cannot read file.";
            else done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

// The mode a saved picture gets: the replaced file's, else 0666 less the umask
// (the temporary file is created with 0666, which the kernel narrows by it).
bool KeepMode(int fd, const char* path)
{
    struct stat old {};
    // When stat finds no target there is no mode to copy, and the one given at creation stays.
    if (::stat(path, &old) != 0) return true;
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// A new file beside the target with a unique name; -1 when none can be made.
int CreateBeside(const char* path, std::string& tmp)
{
    // Shared by the threads of the process and raised atomically, so two simultaneous saves get
    // different names; the process id separates processes.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%d.%u.%ld.tmp", static_cast<int>(::getpid()),
                      __atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED), static_cast<long>(std::rand()));
        tmp = std::string(path) + suffix;
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // O_EXCL makes open fail with EEXIST when the name is taken, and only that is worth
        // another name. Other errors return at once with errno intact for the caller's message.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes beside the target and renames over it only when complete.
bool WriteWholeFile(const char* path, const std::vector<uint8_t>& data, std::string& error)
{
    std::string tmp;
    const int fd = CreateBeside(path, tmp);
    if (fd < 0) {
        error = std::string("Cannot create file: ") + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // The call stands before "&& ok" here and in the next step so that it runs even after a failed
    // write; the descriptor must be closed in either case.
    ok = KeepMode(fd, path) && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), path) == 0;
    if (!ok) {
        error = std::string("Cannot write file: ") + std::strerror(errno);
        ::unlink(tmp.c_str());
    }
    return ok;
}

// The format must be named explicitly: nothing is derived from a file name, and an unknown code
// ends in the default branch.
bool EncodeAs(CxImage& image, uint32_t type, std::vector<uint8_t>& out)
{
    switch (type) {
    case CXIMAGE_FORMAT_BMP: return CxBmpCodec::Encode(image, out);
    case CXIMAGE_FORMAT_PNG: return CxPngCodec::Encode(image, out);
    case CXIMAGE_FORMAT_JPG: return CxJpegCodec::Encode(image, out);
    default: return image.Fail("Unsupported format code.");
    }
}

}  // namespace

bool CxImage::Decode(const uint8_t* buffer, uint32_t size, uint32_t imageType)
{
    // Carried over ClearState and the codec, so that decoding a picture successfully does not
    // change the quality used for a later JPEG save.
    const float quality = m_jpegQuality;
    ClearState();
    if (!buffer || size == 0) return Fail("No picture data.");
    // Detection runs only when the caller leaves the format open; an explicit code goes straight
    // to its codec.
    const uint32_t type = imageType == CXIMAGE_FORMAT_UNKNOWN ? DetectFormat(buffer, size) : imageType;
    bool ok = false;
    try {
        switch (type) {
        case CXIMAGE_FORMAT_BMP: ok = CxBmpCodec::Decode(*this, buffer, size); break;
        case CXIMAGE_FORMAT_PNG: ok = CxPngCodec::Decode(*this, buffer, size); break;
        case CXIMAGE_FORMAT_JPG: ok = CxJpegCodec::Decode(*this, buffer, size); break;
        default:
            ok = Fail(imageType == CXIMAGE_FORMAT_UNKNOWN ? "Unknown picture format." : "Unsupported format code.");
        }
    } catch (const std::bad_alloc&) {
        // The PNG and JPEG codecs catch their own; this covers the BMP codec.
        ok = Fail("Out of memory.");
    }
    m_jpegQuality = quality;
    if (!ok) {
        ClearState();
        return false;
    }
    m_type = type;
    return true;
}

// On success the caller owns the block and must release it with FreeMemory, which matches the
// malloc used here. The outputs are reset first, so a failure leaves a null pointer and size 0.
bool CxImage::Encode(uint8_t*& buffer, uint32_t& size, uint32_t imageType)
{
    buffer = nullptr;
    size = 0;
    if (!IsValid()) return Fail("No picture.");
    std::vector<uint8_t> out;
    if (!EncodeAs(*this, imageType, out)) return false;
    if (out.empty() || out.size() > UINT32_MAX) return Fail("Encoded picture too large.");
    buffer = static_cast<uint8_t*>(std::malloc(out.size()));
    if (!buffer) return Fail("Out of memory.");
    std::memcpy(buffer, out.data(), out.size());
    size = static_cast<uint32_t>(out.size());
    return true;
}

void CxImage::FreeMemory(void* block) { std::free(block); }

// The error string doubles as the failure flag. A file that cannot be read drops the picture held
// before, just as Decode does with its first step.
bool CxImage::Load(const char* fileName, uint32_t imageType)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!fileName || !*fileName) error = "No file name.";
    else if (ReadWholeFile(fileName, bytes, error) && bytes.empty()) error = "Empty file.";
    if (!error.empty()) {
        ClearState();
        return Fail(error.c_str());
    }
    return Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), imageType);
}

bool CxImage::Save(const char* fileName, uint32_t imageType)
{
    if (!IsValid()) return Fail("No picture.");
    if (!fileName || !*fileName) return Fail("No file name.");
    // The picture is encoded completely in memory before the disk is touched, so an encoding
    // failure creates no file.
    std::vector<uint8_t> out;
    if (!EncodeAs(*this, imageType, out)) return false;
    std::string error;
    if (!WriteWholeFile(fileName, out, error)) return Fail(error.c_str());
    return true;
}
