// tirvo-softkey: makes and inspects software keys for libtirvo_crypto.
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KeyExtras.h"
#include "KeyFolder.h"
#include "SoftKeyMaker.h"
#include "tirvo_crypto_errors.h"

namespace {

// Printed to stdout when help is asked for and to stderr after a usage mistake. The ranges and
// option names given here repeat those in Run and CommandOptions, so a change to one needs the
// other.
const char* kUsage =
    "usage: tirvo-softkey [--root DIR] COMMAND [options]\n"
    "Software keys are folders below the key root (--root, else $TIRVO_KEY_ROOT,\n"
    "else $XDG_DATA_HOME/tirvo/keys, else ~/.local/share/tirvo/keys). A folder in\n"
    "the root is a plugged key; ROOT/.unplugged holds pulled keys; ROOT/.ca holds\n"
    "the test CA (RSA and SM2), made on first use.\n"
    "\n"
    "  new --pin PIN --so-pin PIN [--alg rsa|sm2] [--bits 2048] [--hash sha1|sha256]\n"
    "      [--name NAME] [--serial SN] [--cn COMMON-NAME] [--tries 6]\n"
    "      [--pin-rule strong]\n"
    "      [--cert CERT.pem --key KEY.pem | --p12 FILE.p12 [--p12-pass PASS]]\n"
    "      [--unplugged]\n"
    "      Makes a key (default SM2) with a certificate from the test CA, or\n"
    "      with the imported certificate and key. PINs: 6 to 16 characters.\n"
    "      --bits: RSA key size, 1024 to 4096 (a multiple of 8). --tries: 1 to 99.\n"
    "      The private key is stored only sealed under the PIN. Prints the serial.\n"
    "      The key's current algorithm: SM2 keys 4 (SM2 with SM3); RSA keys\n"
    "      2 (RSA-SHA256), or 1 (RSA-SHA1) with --hash sha1 (RSA keys only).\n"
    "  add-seal --serial SN --picture FILE --name NAME [--width MM] [--height MM]\n"
    "      [--type N] [--id ESID] [--picture-type png]\n"
    "      Adds a seal (SESeal v4 signed by the test SM2 CA) with that picture.\n"
    "  add-seal --serial SN --esl FILE.esl\n"
    "      Adds an existing seal file as it stands.\n"
    "  add-enc-cert --serial SN --pin PIN [--cert CERT.pem --key KEY.pem] [--cn NAME]\n"
    "      Gives the key's first container an encryption certificate and key:\n"
    "      issued by the test CA (key encipherment) or the imported pair.\n"
    "  write-file --serial SN --name NAME --from FILE\n"
    "      Writes a data file onto the key. list-files --serial SN lists them.\n"
    "  export-cert --serial SN --usage sign|enc --out FILE.cer\n"
    "      Writes the DER certificate of that usage of the first container.\n"
    "  list\n"
    "      One line per key: serial, plugged/unplugged, algorithm, name,\n"
    "      containers, seals, PIN tries left.\n"
    "  plug SN | unplug SN\n"
    "      Moves the key folder into or out of the root (key insertion/removal).\n"
    "  delete --serial SN\n"
    "      Removes the key folder (plugged or not) with its keys, seals and files,\n"
    "      all or nothing. Waits for a PIN check running on the key (up to 2\n"
    "      minutes; 5 s when its process is stopped), then fails (key busy)\n"
    "      and leaves the key as it was.\n"
    "  change-pin --serial SN [--pin OLD] [--new-pin NEW]\n"
    "      Changes the user PIN; a wrong old PIN costs a try.\n"
    "  unlock-pin --serial SN [--so-pin SO] [--new-pin NEW]\n"
    "      Sets a new user PIN with the SO PIN (also on a locked key) and gives\n"
    "      the user PIN its tries back.\n"
    "  --help\n"
    "\n"
    "PINs left out are asked for (without echo) on a terminal, else read one\n"
    "per line from standard input in the order of the usage line. A PIN given\n"
    "on the command line is visible to other users of the machine (ps,\n"
    "/proc); prefer the prompt or standard input.\n";

// Returns 1, the exit status for a command that was refused or failed; mistakes caught by Number,
// Require, Secrets or the argument parser end with 2 instead.
int Fail(const std::string& msg, int code)
{
    fprintf(stderr, "tirvo-softkey: %s (%s)\n", msg.c_str(), TIRVO_CRYPTO::ErrorText(code));
    return 1;
}

// The exit status of a command: its output lines, or the failure.
int Finish(int rc, const std::string& error, const std::vector<std::string>& lines)
{
    // On failure the lines are dropped, so stdout stays empty and a script never takes a partial
    // result for a serial or file name.
    if (rc != TC_OK)
        return Fail(error, rc);
    for (const std::string& l : lines)
        printf("%s\n", l.c_str());
    return 0;
}

using Options = std::map<std::string, std::string>;

// A numeric option within [low, high], or its default when not given;
// false (with a message) for anything else.
bool Number(const Options& opt, const char* name, unsigned dflt, unsigned low, unsigned high, unsigned& out)
{
    auto it = opt.find(name);
    // dflt is passed by value, so a caller may hand in the same variable as default and as out.
    out = dflt;
    if (it == opt.end())
        return true;
    const std::string& v = it->second;
    // Nine digits at most keeps the value at or below 999999999, which fits an unsigned and cannot
    // make stoul throw. A sign, a space or an empty value fails the digit test, so "-5" is
    // refused, while "007" passes as 7.
    bool digits = !v.empty() && v.size() <= 9 && v.find_first_not_of("0123456789") == std::string::npos;
    if (digits)
        out = (unsigned)std::stoul(v);
    if (!digits || out < low || out > high) {
        fprintf(stderr, "tirvo-softkey: %s is a number from %u to %u, not \"%s\"\n", name, low, high, v.c_str());
        return false;
    }
    return true;
}

// The options each command takes; --root and --help go with every command.
const std::map<std::string, std::vector<std::string>>& CommandOptions()
{
    // main checks the command name and its options against this table before Run is called. A new
    // command needs an entry here as well as a branch in Run, and a new option is refused until it
    // is listed.
    static const std::map<std::string, std::vector<std::string>> table = {
        {"new", {"--pin", "--so-pin", "--alg", "--bits", "--hash", "--name", "--serial", "--cn", "--tries",
                 "--pin-rule", "--cert", "--key", "--p12", "--p12-pass", "--unplugged"}},
        {"add-seal", {"--serial", "--picture", "--name", "--width", "--height", "--type", "--id", "--picture-type",
                      "--esl"}},
        {"add-enc-cert", {"--serial", "--pin", "--cert", "--key", "--cn"}},
        {"write-file", {"--serial", "--name", "--from"}},
        {"list-files", {"--serial"}},
        {"export-cert", {"--serial", "--usage", "--out"}},
        {"list", {}},
        {"plug", {}},
        {"unplug", {}},
        {"delete", {"--serial"}},
        {"change-pin", {"--serial", "--pin", "--new-pin"}},
        {"unlock-pin", {"--serial", "--so-pin", "--new-pin"}},
    };
    return table;
}

// Options the command needs; the first missing one is named.
bool Require(const std::string& command, const Options& opt, const std::vector<const char*>& names)
{
    // An option given with an empty value counts as missing. count is tested first because at
    // throws for an absent name.
    for (const char* n : names)
        if (!opt.count(n) || opt.at(n).empty()) {
            fprintf(stderr, "tirvo-softkey: %s needs %s\n", command.c_str(), n);
            return false;
        }
    return true;
}

// A PIN option, or asked for: without echo on a terminal, else one line of
// standard input. Empty when none comes.
std::string Secret(Options& opt, const char* name, const char* prompt)
{
    // An option that is present is returned as it stands, even when empty, so giving it on the
    // command line suppresses the prompt.
    auto it = opt.find(name);
    if (it != opt.end())
        return it->second;
    std::string line;
    bool tty = isatty(STDIN_FILENO);
    struct termios old;
    if (tty) {
        // The prompt goes to stderr so that stdout carries only the command's result.
        fprintf(stderr, "%s: ", prompt);
        tcgetattr(STDIN_FILENO, &old);
        struct termios quiet = old;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        // TCSAFLUSH throws away anything typed before echo was switched off, so the PIN is read
        // only from keys pressed after the prompt.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // An int, not a char, so that EOF stays distinct from every byte value.
    int c;
    while ((c = getchar()) != EOF && c != '\n' && line.size() < 256)
        line.push_back((char)c);
    if (tty) {
        // The saved settings go back before any return, or the shell would be left without echo.
        // The newline is printed by hand because the user's own Enter was not shown.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        fputc('\n', stderr);
    }
    // Input with CRLF line ends leaves a carriage return behind: "123456\r\n" is read up to the
    // newline and then shortened to "123456".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Stored under the option's name, so Run reads a typed PIN just like one from the command line
    // and WipeOptions clears it later.
    opt[name] = line;
    return line;
}

// The order of pins is the order in which lines are taken from standard input, so it has to match
// the usage text. Stops at the first empty PIN without asking for the rest.
bool Secrets(const std::string& command, Options& opt, const std::vector<std::pair<const char*, const char*>>& pins)
{
    for (const auto& p : pins)
        if (Secret(opt, p.first, p.second).empty()) {
            fprintf(stderr, "tirvo-softkey: %s needs %s (option, prompt or standard input)\n", command.c_str(),
                    p.first);
            return false;
        }
    return true;
}

// Clears the PINs the options held before the program ends.
void WipeOptions(Options& opt)
{
    // Matching by part of the name covers --pin, --so-pin, --new-pin and --p12-pass without a list
    // to maintain; --pin-rule is cleared too, which does no harm at this point. A new secret
    // option needs "pin" or "pass" in its name to be included.
    for (auto& e : opt)
        if (e.first.find("pin") != std::string::npos || e.first.find("pass") != std::string::npos)
            OPENSSL_cleanse(&e.second[0], e.second.size());
}

// Carries out one command and returns the exit status: 0 for success, 1 from Fail, 2 for a usage
// mistake already reported. opt is not const because Secret adds PINs to it and opt[...] inserts
// an empty entry for an absent option. For that reason each count test has to come before the
// first opt[...] read of the same name.
int Run(const std::string& command, const std::vector<std::string>& positional, Options& opt)
{
    std::string root = opt.count("--root") ? opt["--root"] : tc::KeyRootFromEnv();
    tc::SoftKeyMaker maker(root);
    std::string error;
    if (command == "new") {
        tc::NewKeyOptions o;
        std::string alg = opt.count("--alg") ? opt["--alg"] : "sm2";
        // Only these four spellings pass; a mixed one such as "Rsa" is refused.
        if (alg != "rsa" && alg != "sm2" && alg != "RSA" && alg != "SM2")
            return Fail("--alg is rsa or sm2, not \"" + alg + "\"", TC_ERR_BAD_VALUE);
        o.alg = (alg == "rsa" || alg == "RSA") ? "RSA" : "SM2";
        unsigned bits = 0;
        if (!Number(opt, "--bits", 2048, 1024, 4096, bits) || !Number(opt, "--tries", 6, 1, 99, o.tries))
            return 2;
        // Number has already limited the range, so this catches sizes such as 2052, which leaves
        // 4, while 2056 is 257 times 8 and passes.
        if (bits % 8)
            return Fail("--bits is a multiple of 8", TC_ERR_BAD_VALUE);
        // Depends on the chosen algorithm, not on --alg being present: --bits 3072 alone is
        // refused because the default is SM2.
        if (opt.count("--bits") && o.alg != "RSA")
            return Fail("--bits is for RSA keys", TC_ERR_BAD_VALUE);
        o.rsaBits = (int)bits;
        o.hash = opt["--hash"];
        if (!o.hash.empty() && o.hash != "sha1" && o.hash != "sha256")
            return Fail("--hash is sha1 or sha256, not \"" + o.hash + "\"", TC_ERR_BAD_VALUE);
        if (opt.count("--pin-rule") && opt["--pin-rule"] != "strong")
            return Fail("--pin-rule is strong, not \"" + opt["--pin-rule"] + "\"", TC_ERR_BAD_VALUE);
        // Must run before opt["--cert"] and opt["--key"] are read below, since those reads would
        // create both entries and make the counts equal.
        if (opt.count("--cert") != opt.count("--key"))
            return Fail(std::string("--cert and --key go together: ") + (opt.count("--cert") ? "--key" : "--cert")
                            + " is missing",
                        TC_ERR_INVALID_PARAM);
        // Asked for after the other options are checked, so nobody types a PIN for a command that
        // is then refused.
        if (!Secrets(command, opt, {{"--pin", "User PIN"}, {"--so-pin", "SO PIN"}}))
            return 2;
        o.pin = opt["--pin"];
        o.soPin = opt["--so-pin"];
        // Copied only when given, so the default name in NewKeyOptions survives. The fields below
        // are assigned regardless, because empty is already their default.
        if (opt.count("--name"))
            o.name = opt["--name"];
        o.serial = opt["--serial"];
        o.commonName = opt["--cn"];
        o.certPem = opt["--cert"];
        o.keyPem = opt["--key"];
        o.p12 = opt["--p12"];
        o.p12Pass = opt["--p12-pass"];
        o.strongPinRule = opt["--pin-rule"] == "strong";
        o.unplugged = opt.count("--unplugged") > 0;
        std::string serial;
        int rc = maker.NewKey(o, serial, error);
        // These are separate copies of the PINs; the ones in opt are cleared by WipeOptions after
        // Run returns.
        OPENSSL_cleanse(&o.pin[0], o.pin.size());
        OPENSSL_cleanse(&o.soPin[0], o.soPin.size());
        return Finish(rc, error, {serial});
    }
    if (command == "add-seal") {
        tc::SealOptions o;
        // A finished seal file needs only the serial, whereas building a seal also needs a picture
        // and a name.
        if (!Require(command, opt, {"--serial"}) || (!opt.count("--esl") && !Require(command, opt, {"--picture", "--name"})))
            return 2;
        o.serial = opt["--serial"];
        o.eslFile = opt["--esl"];
        o.picture = opt["--picture"];
        o.pictureType = opt["--picture-type"];
        o.name = opt["--name"];
        o.esId = opt["--id"];
        // Each field serves as its own default: without --width, Number writes the 40 from
        // SealOptions back into widthMm.
        if (!Number(opt, "--width", o.widthMm, 1, 1000, o.widthMm) || !Number(opt, "--height", o.heightMm, 1, 1000, o.heightMm)
            || !Number(opt, "--type", o.type, 0, 255, o.type))
            return 2;
        std::string file;
        int rc = maker.AddSeal(o, file, error);
        return Finish(rc, error, {file});
    }
    if (command == "add-enc-cert" || command == "write-file" || command == "list-files" || command == "export-cert") {
        // These four commands share one KeyExtras and one Finish call. Only list-files fills
        // names, so the other three print nothing on success.
        tc::KeyExtras extras(root);
        int rc = TC_OK;
        std::vector<std::string> names;
        if (command == "add-enc-cert") {
            if (!Require(command, opt, {"--serial"}) || !Secrets(command, opt, {{"--pin", "User PIN"}}))
                return 2;
            // Tested before the assignments below, which would insert whichever entry is absent.
            if (opt.count("--cert") != opt.count("--key"))
                return Fail("--cert and --key go together", TC_ERR_INVALID_PARAM);
            tc::EncCertOptions o;
            o.serial = opt["--serial"];
            o.pin = opt["--pin"];
            o.certPem = opt["--cert"];
            o.keyPem = opt["--key"];
            o.commonName = opt["--cn"];
            rc = extras.AddEncCert(o, error);
            OPENSSL_cleanse(&o.pin[0], o.pin.size());
        } else if (command == "write-file") {
            if (!Require(command, opt, {"--serial", "--name", "--from"}))
                return 2;
            rc = extras.WriteFile(opt["--serial"], opt["--name"], opt["--from"], error);
        } else if (command == "list-files") {
            if (!Require(command, opt, {"--serial"}))
                return 2;
            rc = extras.ListFiles(opt["--serial"], names, error);
        } else {
            if (!Require(command, opt, {"--serial", "--usage", "--out"}))
                return 2;
            rc = extras.ExportCert(opt["--serial"], opt["--usage"], opt["--out"], error);
        }
        return Finish(rc, error, names);
    }
    if (command == "list") {
        std::string text, warnings;
        // Keys and warnings are collected separately so that stdout holds just the key lines and
        // can be piped on.
        maker.List(text, warnings);
        fputs(text.c_str(), stdout);
        fputs(warnings.c_str(), stderr);
        return 0;
    }
    if (command == "plug" || command == "unplug") {
        if (positional.size() != 1)
            return Fail(command + " needs one serial number", TC_ERR_INVALID_PARAM);
        // The second argument gives the direction: true moves the key into the root, false out of
        // it.
        int rc = maker.Plug(positional[0], command == "plug", error);
        return Finish(rc, error, {});
    }
    if (command == "delete") {
        if (!Require(command, opt, {"--serial"}))
            return 2;
        return Finish(maker.Delete(opt["--serial"], error), error, {});
    }
    if (command == "change-pin" || command == "unlock-pin") {
        bool change = command == "change-pin";
        // Both commands prove one PIN and set another, so only the first prompt differs. It comes
        // before the new PIN, which fixes the line order for piped input.
        if (!Require(command, opt, {"--serial"})
            || !Secrets(command, opt, {{change ? "--pin" : "--so-pin", change ? "Old user PIN" : "SO PIN"},
                                       {"--new-pin", "New user PIN"}}))
            return 2;
        // Filled by ChangePin alone and not printed; it stays 0 for unlock-pin.
        unsigned retries = 0;
        int rc = change ? maker.ChangePin(opt["--serial"], opt["--pin"], opt["--new-pin"], retries, error)
                        : maker.UnlockPin(opt["--serial"], opt["--so-pin"], opt["--new-pin"], error);
        return Finish(rc, error, {});
    }
    // main has already refused names absent from CommandOptions, so this is reached only by a
    // command that is in the table but has no branch above.
    fprintf(stderr, "tirvo-softkey: unknown command %s\n%s", command.c_str(), kUsage);
    return 2;
}

} // namespace

// Sorts the arguments into command, positional words and options, checks them against
// CommandOptions, and only then lets Run touch any key. Options may stand before or after the
// command.
int main(int argc, char** argv)
{
    std::string command;
    std::vector<std::string> positional;
    Options opt;
    // Options without a value. Any other argument starting with "-" takes the next one as its
    // value, so a new switch must be added here or it would swallow the word after it.
    const char* flags[] = {"--unplugged", "--help", "-h"};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool flag = false;
        for (const char* f : flags)
            flag = flag || a == f;
        if (flag) {
            opt[a] = "1";
        } else if (a.compare(0, 1, "-") == 0) {
            if (i + 1 >= argc) {
                fprintf(stderr, "tirvo-softkey: %s needs a value\n", a.c_str());
                return 2;
            }
            // The next argument is taken whatever it looks like, so values may begin with "-".
            // When an option is repeated, the last value wins.
            opt[a] = argv[++i];
        } else if (command.empty()) {
            command = a;
        } else {
            positional.push_back(a);
        }
    }
    bool help = opt.count("--help") || opt.count("-h") || command == "help";
    if (help || command.empty()) {
        fputs(kUsage, help ? stdout : stderr);
        // Help that was asked for is a success, while a missing command prints the same text but
        // exits with 2.
        return help ? 0 : 2;
    }
    auto known = CommandOptions().find(command);
    if (known == CommandOptions().end()) {
        fprintf(stderr, "tirvo-softkey: unknown command %s\n%s", command.c_str(), kUsage);
        return 2;
    }
    for (const auto& e : opt) {
        const std::vector<std::string>& allowed = known->second;
        // --root is the one option accepted everywhere. An option belonging to another command is
        // an error instead of being ignored: "list --serial X" stops here.
        if (e.first != "--root" && std::find(allowed.begin(), allowed.end(), e.first) == allowed.end()) {
            fprintf(stderr, "tirvo-softkey: %s takes no option %s (see --help)\n", command.c_str(), e.first.c_str());
            return 2;
        }
    }
    if (!positional.empty() && command != "plug" && command != "unplug") {
        fprintf(stderr, "tirvo-softkey: %s takes no argument %s\n", command.c_str(), positional[0].c_str());
        return 2;
    }
    int rc = Run(command, positional, opt);
    // Runs after every outcome of Run, since Run returns its status instead of exiting.
    WipeOptions(opt);
    return rc;
}
