// kesta's option pass and the run it chooses. Input: the arguments after
// the program name, one a line. A first argument that does not begin
// with '/' or '-' is taken as K.DAT, the only file kesta opens, which
// holds before every run a capture of a machine whose settings differ from
// the default machine's (so an update changes CMOS). First lines
// "machine:LINE" (dropped from the arguments) add LINE to the description
// of the machine kesta runs on (docs/simulator.md: a fault, a password);
// "machine:password" alone installs the administrator password 2D1E2106.
//
// Checked beyond the sanitizers: everything runKestaChecked promises (the
// capture is the machine's, an update leaves the file's settings and valid
// check values, a failure leaves CMOS and the file as they were).
#include <string>
#include <vector>

#include "bios/model.h"
#include "fuzz_support.h"
#include "kesta_fuzz.h"

namespace {

const char kPrefix[] = "machine:";
// Other settings than the default machine's, the same BIOS level.
const char kCapturedMachine[] = "cmos 82 26\ncmos 90 07 01\ncmos A0 55\nboot 0 03 01 02 04\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::vector<uint8_t> capture = kestaCapture(kCapturedMachine);
    std::vector<std::string> args;
    std::string all(reinterpret_cast<const char *>(data), size);
    for (size_t at = 0; at < all.size() && args.size() < 32;) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos)
            end = all.size();
        std::string a = all.substr(at, end - at);
        args.push_back(a.c_str()); // up to a zero byte, as a real argument
        at = end + 1;
    }
    std::string machine;
    while (!args.empty() && args[0].compare(0, sizeof kPrefix - 1, kPrefix) == 0) {
        std::string line = args[0].substr(sizeof kPrefix - 1);
        machine += (line == "password" ? "password 2D1E2106" : line) + "\n";
        args.erase(args.begin());
    }
    if (!kestaMachineLoads(machine.empty() ? nullptr : machine.c_str()))
        return 0;
    if (!args.empty() && args[0][0] != '/' && args[0][0] != '-')
        args[0] = kKestaDataFile;

    InScratch here;
    fuzzClearScratch();
    fuzzWrite(kKestaDataFile, capture.data(), capture.size());
    runKestaChecked(args, machine.empty() ? nullptr : machine.c_str());
    return 0;
}
