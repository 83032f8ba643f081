// Linked into every GoogleTest program of the suite: a test suite that ends
// with the environment changed fails and names what it changed. The next
// suite would run with it, for instance with TMPDIR naming a folder the
// first one removed.
#include <gtest/gtest.h>

#include <map>
#include <string>

extern char** environ;

namespace {

std::map<std::string, std::string> Environment()
{
    std::map<std::string, std::string> vars;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const size_t eq = text.find('=');
        vars[text.substr(0, eq)] = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    }
    return vars;
}

std::string Shown(const std::map<std::string, std::string>& vars, const std::string& name)
{
    const auto found = vars.find(name);
    return found == vars.end() ? std::string("unset") : "\"" + found->second + "\"";
}

class SuiteEnvironmentCheck : public testing::EmptyTestEventListener
{
    void OnTestSuiteStart(const testing::TestSuite&) override { m_before = Environment(); }

    void OnTestSuiteEnd(const testing::TestSuite& suite) override
    {
        const std::map<std::string, std::string> after = Environment();
        std::map<std::string, std::string> names = m_before;
        names.insert(after.begin(), after.end());
        std::string changed;
        for (const auto& name : names) {
            const std::string was = Shown(m_before, name.first), now = Shown(after, name.first);
            if (was != now)
                changed += "\n  " + name.first + ": was " + was + ", now " + now;
        }
        if (!changed.empty())
            ADD_FAILURE() << "the test suite " << suite.name() << " did not restore the environment:" << changed;
    }

    std::map<std::string, std::string> m_before;
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new SuiteEnvironmentCheck);
    return true;
}();

} // namespace
