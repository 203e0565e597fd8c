// A stand-in for kesta, for the configurator's tests. It appends its
// arguments, joined by '|', as one line to kesta_calls.txt, then follows
// kesta_plan.txt ("CAPTURECODE UPDATECODE CAPTUREFILE"):
//   /Capture: copies CAPTUREFILE (or a 307-byte record when "-") to the
//             data file named by its first argument; ends with CAPTURECODE;
//   /Update:  copies the data file as it finds it to kesta_seen.dat, and
//             ends with 4 when it is shorter than 307 bytes, else with
//             UPDATECODE.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static long copy(const char *from, const char *to)
{
    FILE *in = fopen(from, "rb");
    if (!in)
        return -1;
    FILE *out = fopen(to, "wb");
    if (!out) {
        fclose(in);
        return -1;
    }
    long n = 0;
    int c;
    while ((c = fgetc(in)) != EOF) {
        fputc(c, out);
        n++;
    }
    fclose(in);
    fclose(out);
    return n;
}

int main(int argc, char **argv)
{
    FILE *log = fopen("kesta_calls.txt", "ab");
    if (log) {
        for (int i = 0; i < argc; i++)
            fprintf(log, "%s%s", i ? "|" : "", argv[i]);
        fprintf(log, "\n");
        fclose(log);
    }
    int captureCode = 0, updateCode = 0;
    char captureFile[260] = "-";
    FILE *plan = fopen("kesta_plan.txt", "r");
    if (plan) {
        if (fscanf(plan, "%d %d %259s", &captureCode, &updateCode, captureFile) < 2)
            captureCode = updateCode = 0;
        fclose(plan);
    }
    if (argc < 2)
        return 1;
    const char *data = argv[1];
    bool capture = false, update = false;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "/Capture") == 0)
            capture = true;
        if (strcmp(argv[i], "/Update") == 0)
            update = true;
    }
    if (update) {
        long n = copy(data, "kesta_seen.dat");
        return n < 307 ? 4 : updateCode;
    }
    if (capture) {
        if (strcmp(captureFile, "-") != 0) {
            if (copy(captureFile, data) < 0)
                return 4;
        } else {
            unsigned char record[307] = { 0 };
            memcpy(record + 256, "7QKT24AUS", 9);
            record[266] = 6;
            memcpy(record + 267, "MORVIK7Q", 8);
            FILE *out = fopen(data, "wb");
            if (!out)
                return 4;
            fwrite(record, 1, sizeof record, out);
            fclose(out);
        }
        return captureCode;
    }
    return 1;
}
