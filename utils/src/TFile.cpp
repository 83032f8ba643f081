#include "TFile.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <ctime>
#include <string>

namespace TCommon {

namespace fs = boost::filesystem;
namespace sys = boost::system;

namespace {

bool Exists(const fs::path& p)
{
    sys::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    return !ec && fs::exists(st);
}

bool Matches(const fs::path& p, const char* extension, int exclude)
{
    if (!extension || !*extension)
        return true;
    bool same = p.extension().string() == extension;
    return exclude ? !same : same;
}

// Gives each entry of a walk (direct or whole tree); false when the walk
// failed or visit asked to stop.
template <typename Iterator, typename Visit>
bool Walk(const fs::path& folder, Visit visit)
{
    sys::error_code ec;
    Iterator it(folder, ec), end;
    if (ec)
        return false;
    while (it != end) {
        if (!visit(it->path()))
            return false;
        it.increment(ec);
        if (ec)
            return false;
    }
    return true;
}

boost::gregorian::date UtcDate(time_t t)
{
    return boost::posix_time::from_time_t(t).date();
}

} // namespace

void TCreateDirectory(const char* path)
{
    if (!path || !*path)
        return;
    try {
        if (Exists(path))
            return;
        sys::error_code ec;
        fs::create_directories(path, ec);
    } catch (...) {
    }
}

bool TDeleteFile(const char* path)
{
    if (!path || !*path)
        return false;
    try {
        sys::error_code ec;
        return fs::remove(path, ec) && !ec;
    } catch (...) {
        return false;
    }
}

bool TGetFileModifyTime(const char* path, long* time)
{
    if (!path || !*path || !time)
        return false;
    try {
        sys::error_code ec;
        std::time_t t = fs::last_write_time(path, ec);
        if (ec)
            return false;
        *time = static_cast<long>(t);
        return true;
    } catch (...) {
        return false;
    }
}

bool TEnumFile(const char* folder, const char* extension, int exclude, int recursive,
               std::function<int(const char*)> callback)
{
    if (!folder || !*folder)
        return false;
    try {
        fs::path root(folder);
        if (!Exists(root))
            return false;
        auto visit = [&](const fs::path& entry) {
            sys::error_code ec;
            if (fs::is_directory(fs::status(entry, ec)))
                return true;
            if (!callback || !Matches(entry, extension, exclude))
                return true;
            return callback(entry.string().c_str()) != 0;
        };
        if (recursive)
            return Walk<fs::recursive_directory_iterator>(root, visit);
        return Walk<fs::directory_iterator>(root, visit);
    } catch (...) {
        return false;
    }
}

long TDeleteFilesBefore(const char* folder, const char* extension, int days)
{
    if (!folder || !*folder || !extension)
        return 0;
    long removed = 0;
    try {
        fs::path root(folder);
        if (!Exists(root))
            return 0;
        boost::gregorian::date today = UtcDate(std::time(nullptr));
        Walk<fs::directory_iterator>(root, [&](const fs::path& entry) {
            if (entry.extension().string() != extension)
                return true;
            sys::error_code ec;
            std::time_t t = fs::last_write_time(entry, ec);
            if (ec)
                return true;
            long age = (today - UtcDate(t)).days();
            if (age > days && fs::remove(entry, ec) && !ec)
                ++removed;
            return true;
        });
    } catch (...) {
    }
    return removed;
}

} // namespace TCommon
