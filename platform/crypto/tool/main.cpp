// tirvo-softkey: makes and inspects software keys for libtirvo_crypto.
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
    "  --help\n";

int Fail(const std::string& msg, int code)
{
    fprintf(stderr, "tirvo-softkey: %s (%s)\n", msg.c_str(), TIRVO_CRYPTO::ErrorText(code));
    return 1;
}

// The exit status of a command: its output lines, or the failure.
int Finish(int rc, const std::string& error, const std::vector<std::string>& lines)
{
    if (rc != TC_OK)
        return Fail(error, rc);
    for (const std::string& l : lines)
        printf("%s\n", l.c_str());
    return 0;
}

using Options = std::map<std::string, std::string>;

// A numeric option, or its default when not given.
unsigned Number(const Options& opt, const char* name, unsigned dflt)
{
    auto it = opt.find(name);
    return it == opt.end() ? dflt : (unsigned)atoi(it->second.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    std::string root, command;
    std::vector<std::string> positional;
    Options opt;
    const char* flags[] = {"--unplugged", "--help", "-h"};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool flag = false;
        for (const char* f : flags)
            flag = flag || a == f;
        if (flag) {
            opt[a] = "1";
        } else if (a.compare(0, 2, "--") == 0) {
            if (i + 1 >= argc) {
                fprintf(stderr, "tirvo-softkey: %s needs a value\n", a.c_str());
                return 2;
            }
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
        return help ? 0 : 2;
    }
    root = opt.count("--root") ? opt["--root"] : tc::KeyRootFromEnv();
    tc::SoftKeyMaker maker(root);
    std::string error;
    if (command == "new") {
        tc::NewKeyOptions o;
        std::string alg = opt.count("--alg") ? opt["--alg"] : "sm2";
        if (alg != "rsa" && alg != "sm2" && alg != "RSA" && alg != "SM2")
            return Fail("--alg is rsa or sm2", TC_ERR_BAD_VALUE);
        o.alg = (alg == "rsa" || alg == "RSA") ? "RSA" : "SM2";
        o.rsaBits = (int)Number(opt, "--bits", 2048);
        o.hash = opt["--hash"];
        if (!o.hash.empty() && o.hash != "sha1" && o.hash != "sha256")
            return Fail("--hash is sha1 or sha256", TC_ERR_BAD_VALUE);
        o.pin = opt["--pin"];
        o.soPin = opt["--so-pin"];
        if (opt.count("--name"))
            o.name = opt["--name"];
        o.serial = opt["--serial"];
        o.commonName = opt["--cn"];
        o.certPem = opt["--cert"];
        o.keyPem = opt["--key"];
        o.p12 = opt["--p12"];
        o.p12Pass = opt["--p12-pass"];
        o.tries = Number(opt, "--tries", 6);
        o.strongPinRule = opt["--pin-rule"] == "strong";
        o.unplugged = opt.count("--unplugged") > 0;
        if (o.tries < 1 || o.tries > 99)
            return Fail("--tries is 1 to 99", TC_ERR_BAD_VALUE);
        std::string serial;
        int rc = maker.NewKey(o, serial, error);
        return Finish(rc, error, {serial});
    }
    if (command == "add-seal") {
        tc::SealOptions o;
        o.serial = opt["--serial"];
        o.eslFile = opt["--esl"];
        o.picture = opt["--picture"];
        o.pictureType = opt["--picture-type"];
        o.name = opt["--name"];
        o.esId = opt["--id"];
        o.widthMm = Number(opt, "--width", o.widthMm);
        o.heightMm = Number(opt, "--height", o.heightMm);
        o.type = Number(opt, "--type", o.type);
        if (o.eslFile.empty() && (o.picture.empty() || o.name.empty()))
            return Fail("add-seal needs --picture and --name, or --esl", TC_ERR_INVALID_PARAM);
        std::string file;
        int rc = maker.AddSeal(o, file, error);
        return Finish(rc, error, {file});
    }
    if (command == "add-enc-cert" || command == "write-file" || command == "list-files" || command == "export-cert") {
        tc::KeyExtras extras(root);
        int rc = TC_OK;
        std::vector<std::string> names;
        if (command == "add-enc-cert") {
            tc::EncCertOptions o;
            o.serial = opt["--serial"];
            o.pin = opt["--pin"];
            o.certPem = opt["--cert"];
            o.keyPem = opt["--key"];
            o.commonName = opt["--cn"];
            rc = extras.AddEncCert(o, error);
        } else if (command == "write-file") {
            rc = extras.WriteFile(opt["--serial"], opt["--name"], opt["--from"], error);
        } else if (command == "list-files") {
            rc = extras.ListFiles(opt["--serial"], names, error);
        } else {
            rc = extras.ExportCert(opt["--serial"], opt["--usage"], opt["--out"], error);
        }
        return Finish(rc, error, names);
    }
    if (command == "list") {
        std::string text;
        maker.List(text);
        fputs(text.c_str(), stdout);
        return 0;
    }
    if (command == "plug" || command == "unplug") {
        if (positional.size() != 1)
            return Fail(command + " needs one serial number", TC_ERR_INVALID_PARAM);
        int rc = maker.Plug(positional[0], command == "plug", error);
        return Finish(rc, error, {});
    }
    fprintf(stderr, "tirvo-softkey: unknown command %s\n%s", command.c_str(), kUsage);
    return 2;
}
