// The folder a new key is built in (".tmp-<serial>-<pid>" in the key root)
// before one rename makes it a key. The builder holds an flock on it, so a
// scan tells a running build from what a killed one left.
#pragma once

#include <string>

namespace tc {

class BuildFolder {
public:
    // Made (also when it exists) and locked for the object's life.
    explicit BuildFolder(std::string path);
    ~BuildFolder();
    BuildFolder(const BuildFolder&) = delete;
    BuildFolder& operator=(const BuildFolder&) = delete;
    bool Ok() const { return m_fd >= 0; }

    static bool IsBuildName(const std::string& name) { return name.compare(0, 5, ".tmp-") == 0; }
    // Removes the build folder name in the root folder rootFd when its lock
    // is free (its builder is gone).
    static void RemoveIfDead(int rootFd, const std::string& name);

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace tc
