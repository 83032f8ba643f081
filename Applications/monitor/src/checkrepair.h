// File checks of the environment panel: which of the listed driver and
// run-time files are missing below the program folder.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

struct FileCheckInfo {
    std::string strCheckFile;
    std::string strCheckPath;
    std::string strCheckVersion;
    std::string strCheckState;
};

class CheckRepair
{
public:
    CheckRepair() = default;

    // Each replaces the result list with the missing files of its list.
    int CheckDevDrivLib();
    int CheckProgRunLib();
    int FilesListExist(const QString& folder, const QStringList& names, std::vector<FileCheckInfo>& out);
    bool FileExist(const QString& path);

    std::vector<FileCheckInfo> m_vecResult;

private:
    int CheckList(const char* group, const char* key, const QString& subFolder);
};

// Compares two version texts by their numeric components ("V4.1.0.0QZ"
// gives 4, 1, 0, 0; missing components count as 0): -1, 0 or 1.
int CompareVersions(const QString& a, const QString& b);
