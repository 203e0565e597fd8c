// kesta's option pass and the run it chooses. Input: the arguments after
// the program name, one a line. A first argument that does not begin
// with '/' or '-' is taken as K.DAT, the only file kesta opens, which
// holds a capture of the simulated machine before every run. A first line
// "machine:password" (dropped from the arguments) installs the
// administrator password 2D1E2106 on the machine.
//
// Checked beyond the sanitizers: kesta ends with one of its codes, and no
// file other than K.DAT is left in the folder.
#include <string>
#include <vector>

#include "control.h"
#include "fuzz_support.h"
#include "kesta_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::vector<uint8_t> capture = kestaCapture();
    InScratch here;
    fuzzClearScratch();
    fuzzWrite(kKestaDataFile, capture.data(), capture.size());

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
    const char *machine = nullptr;
    if (!args.empty() && args[0] == "machine:password") {
        machine = "password 2D1E2106\n";
        args.erase(args.begin());
    }
    if (!args.empty() && args[0][0] != '/' && args[0][0] != '-')
        args[0] = kKestaDataFile;
    runKestaChecked(args, machine);
    return 0;
}
