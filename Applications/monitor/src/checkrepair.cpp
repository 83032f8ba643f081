/*
 * Finds missing program files and compares version texts. The two list checks read a '#'-separated
 * setting and look for each name below the program folder; both fill m_vecResult, so the second
 * replaces what the first found. CompareVersions stands apart and uses no shared state.
 */
#include "checkrepair.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "configctrl.h"

int CheckRepair::CheckList(const char* group, const char* key, const QString& subFolder)
{
    ConfigCtrl config;
    // An empty list (or an empty entry) names no file to look for.
    const QStringList names = config.Get(group, key).toString().split('#', Qt::SkipEmptyParts);
    return FilesListExist(config.GetAppPath() + subFolder, names, m_vecResult);
}

int CheckRepair::CheckDevDrivLib()
{
    return CheckList("DevDrivCfg", "DevList", "/lib/driver/");
}

int CheckRepair::CheckProgRunLib()
{
    return CheckList("ProgRunCfg", "ProgList", "/lib/");
}

// Returns 0 if nothing is missing, otherwise 1. The folder must end with a slash, because each
// name is appended directly.
int CheckRepair::FilesListExist(const QString& folder, const QStringList& names, std::vector<FileCheckInfo>& out)
{
    out.clear();
    for (const QString& name : names) {
        if (!FileExist(folder + name)) {
            FileCheckInfo info;
            info.strCheckFile = name.toStdString();
            info.strCheckState = "文件已丢失";
            out.push_back(info);
        }
    }
    return out.empty() ? 0 : 1;
}

bool CheckRepair::FileExist(const QString& path)
{
    return QFileInfo::exists(path);
}

// Digit runs are compared as text, so no length can overflow an integer. "V4.10" is above "V4.9":
// the 4s match, then "10" is longer than "9", giving 1.
int CompareVersions(const QString& a, const QString& b)
{
    static const QRegularExpression digits("\\d+");
    auto parts = [](const QString& text) {
        QStringList out;
        auto it = digits.globalMatch(text);
        while (it.hasNext()) {
            QString run = it.next().captured(0);
            // Keeps one digit, so "007" becomes "7" and "000" becomes "0", equal to a missing
            // component.
            while (run.size() > 1 && run.startsWith('0'))
                run.remove(0, 1);
            out << run;
        }
        return out;
    };
    const QStringList pa = parts(a), pb = parts(b);
    for (int i = 0; i < qMax(pa.size(), pb.size()); ++i) {
        const QString x = i < pa.size() ? pa[i] : "0", y = i < pb.size() ? pb[i] : "0";
        // Without leading zeros a longer run is the bigger number.
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        // With equal lengths, text order of the digits is also number order.
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}
