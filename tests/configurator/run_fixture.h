// What a whole-run test of tarvex stands on: its own scratch folder, the
// configurator's machine behind a fake BIOS, the kesta stand-in, the
// sample definition file and a captured base record.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "tv_support.h"

class TarvexRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_.reset(new ScratchFolder(testName()));
        bios_.reset(new FakeBios(FakeBios::NO_HANDLE));
        setUpTarvexMachine(*bios_);
        installStandInKesta(folder_->path());
        copyFile("../sample_vornel7Q.def", "vornel7Q.def");
        // What the capture brings: a base record with a known image.
        writeBytes("captured.bin", makeDataFile(DataFileShape()));
    }
    void TearDown() override
    {
        bios_.reset();
        folder_.reset();
    }
    std::unique_ptr<ScratchFolder> folder_;
    std::unique_ptr<FakeBios> bios_;
};
