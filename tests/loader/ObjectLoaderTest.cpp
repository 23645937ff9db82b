#include <gtest/gtest.h>

#include <filesystem>

#include "loader/ObjectLoader.h"
#include "loader/ObjectLoaderError.h"
#include "loader/RecordingSink.h"
#include "os/Environment.h"
#include "support/util/Environment.h"

namespace {

const std::uint8_t kTen[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

AddressSpaceConfig wordConfig() {
    AddressSpaceConfig config;
    config.spaces.push_back(AddressSpaceInfo{3, 4, 1, 32, "words", 0});
    config.spaces.push_back(AddressSpaceInfo{5, 1, 1, 16, "io", 0});
    config.rules.push_back(SectionRule{".dbg*", 0, 1});
    config.rules.push_back(SectionRule{".port?", 1, 0});
    return config;
}

TEST(ObjectLoader, PacketsFollowTheAddressSpace) {
    const AddressSpaceConfig config = wordConfig();
    {
        RecordingSink sink;
        ObjectLoader loader(&config, &sink);
        loader.putRawData(".text", 0x100, sizeof kTen, kTen, 2, 1);
        ASSERT_EQ(sink.packets.size(), 2u);  // whole units only
        EXPECT_EQ(sink.packets[0].address, 0x100u);
        EXPECT_EQ(sink.packets[1].address, 0x101u);
        EXPECT_EQ(sink.packets[1].data, std::string("\4\5\6\7", 4));
        EXPECT_EQ(sink.packets[0].space, 3u);
    }
    {
        RecordingSink sink;
        ObjectLoader loader(&config, &sink);
        loader.setLoaderParameter("putPacketChunks", "1");
        loader.putRawData(".text", 0x1'0000'0100, sizeof kTen, kTen, 2, 1);
        ASSERT_EQ(sink.packets.size(), 1u);
        EXPECT_EQ(sink.packets[0].address, 0x100u);  // masked to 32 bits
        EXPECT_EQ(sink.packets[0].data.size(), 10u);
    }
}

TEST(ObjectLoader, SectionsMapByRuleNameAndAllocateBit) {
    const AddressSpaceConfig config = wordConfig();
    RecordingSink sink;
    ObjectLoader loader(&config, &sink);
    loader.setLoaderParameter("putPacketChunks", "1");
    loader.putRawData(".dbgdata", 0, 4, kTen, 2, 1);      // ignored by rule
    loader.putRawData(".port1", 0x12345, 4, kTen, 0, 1);  // rule, no allocate bit needed
    loader.putRawData("io", 0x10, 4, kTen, 0, 1);         // named like a space
    loader.putRawData(".comment", 0x20, 4, kTen, 0, 1);   // neither: ignored, and for good
    loader.putRawData(".comment", 0x20, 4, kTen, 2, 1);
    ASSERT_EQ(sink.packets.size(), 2u);
    EXPECT_EQ(sink.packets[0].space, 5u);
    EXPECT_EQ(sink.packets[0].address, 0x2345u);
    EXPECT_EQ(sink.packets[1].address, 0x10u);
}

// A symbol or line reference that arrives before its section's data must not decide that the section is ignored.
TEST(ObjectLoader, EarlySymbolsDoNotDropData) {
    RecordingSink sink;
    ObjectLoader loader(nullptr, &sink);
    loader.setLoaderParameter("putPacketChunks", "1");
    loader.putSymbol("early", 0x10, 0, "code", 1, 2);
    loader.putSourceReference(0x10, "code", "a.c", 3);
    loader.putSymbol("abs", 0x1234, 0, "", 1, 0);
    loader.putRawData("code", 0x10, 4, kTen, 7, 1);
    loader.putRawData("", 0x40, 4, kTen, 7, 1);
    ASSERT_EQ(sink.packets.size(), 2u);
    EXPECT_EQ(sink.packets[1].address, 0x40u);
    ASSERT_EQ(sink.symbols.size(), 2u);
    EXPECT_EQ(sink.symbols[1].space, 0x7fffffffu);
    // Once data decided, the decision stays.
    loader.putRawData(".note", 0, 4, kTen, 0, 1);
    loader.putRawData(".note", 0, 4, kTen, 2, 1);
    EXPECT_EQ(sink.packets.size(), 2u);
}

TEST(ObjectLoader, SymbolsOfDebugSectionsAreDropped) {
    const AddressSpaceConfig config = wordConfig();
    RecordingSink sink;
    ObjectLoader loader(&config, &sink);
    loader.putSymbol("d", 0x1'0000'0004, 0, ".debug_info", 0, 0);
    loader.putSymbol("n", 0x1'0000'0004, 0, ".nothing", 0, 0);
    loader.putSymbol("a", 0x1'0000'0004, 0, "", 0, 0);
    ASSERT_EQ(sink.symbols.size(), 2u);
    EXPECT_EQ(sink.symbols[0].address, 4u);  // default space, masked
    EXPECT_EQ(sink.symbols[1].address, 0x1'0000'0004u);
}

TEST(ObjectLoader, ZeroRangesStopWhenRefused) {
    for (bool chunks : {false, true}) {
        RecordingSink sink;
        sink.keepPackets = false;
        sink.budget = 3 << 20;
        ObjectLoader loader(nullptr, &sink);
        loader.setLoaderParameter("putPacketChunks", chunks ? "1" : "0");
        const std::uint64_t huge = std::uint64_t{1} << 40;
        EXPECT_FALSE(loader.putZeroData(".bss", 0, chunks ? huge : (3 << 20) + 5, 2, 8));
        EXPECT_EQ(sink.bytesSent, std::uint64_t{3} << 20);
        EXPECT_EQ(sink.refused, 1u);
    }
}

TEST(ObjectLoader, HexDumpLine) {
    const std::uint8_t letters[] = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46};
    EXPECT_EQ(hexDumpLine(letters, 6), "41 42 43 44  45 46 :ABCDEF");
    std::uint8_t many[20] = {};
    EXPECT_EQ(hexDumpLine(many, 20), "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00 ... :................ ...");
}

TEST(ObjectLoader, EachBadItemOfTheEnvironmentIsReportedAndSkipped) {
    hx::setEnVar("OBJECT_LOADER_PARAMETERS", "putPacketChunks=1;foo=2;putPacketChunks=x;putPacketChunks");
    hx::setEnVar("OBJECT_LOADER_PARAMETERS_ELF", "useVirtualAddresses=7:loadNOBITSRegions=0");
    hx::setEnVar("OBJECT_LOADER_PARAMETERS_S_Record", "newSectionOnS0=x;sectionNameInS0=off");
    const std::string path = ::testing::TempDir() + "/env.bin";
    writeWholeFile(path, std::string(40, '\x01'));
    ObjectLoader loader(nullptr, nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(loader.loadFile(path), ObjectLoaderErrorFormatNotRecognized);
    std::string errors = ::testing::internal::GetCapturedStderr();
    os::unsetEnvironment("OBJECT_LOADER_PARAMETERS");
    os::unsetEnvironment("OBJECT_LOADER_PARAMETERS_ELF");
    os::unsetEnvironment("OBJECT_LOADER_PARAMETERS_S_Record");
    // The value that is no number leaves the flag as the item before set it.
    EXPECT_TRUE(loader.putPacketChunks());
    const std::string own = "Error setting parameter from environment variable OBJECT_LOADER_PARAMETERS:\n";
    const std::string srec = "Error setting parameter from environment variable OBJECT_LOADER_PARAMETERS_S_Record:\n";
    for (const std::string& report :
         {own + "ObjectLoader::setLoaderParameter: unknown loader parameter 'foo'!\n",
          own + "ObjectLoader::setLoaderParameter(\"putPacketChunks\", \"x\"): value must be a number\n",
          own + "ObjectLoader::setLoaderParameter(\"putPacketChunks\", \"\"): value must be a number\n",
          srec + "format specific loader 'S-Record': loader parameter 'newSectionOnS0' takes 1 or 0, yes or no, on or "
                 "off, true or false, not 'x'\n"}) {
        EXPECT_NE(errors.find(report), std::string::npos) << report << "\nnot in:\n" << errors;
    }
    EXPECT_NE(errors.find("value must be 0, 1, 2 or 3"), std::string::npos);
    EXPECT_EQ(errors.find("sectionNameInS0"), std::string::npos) << errors;
    std::filesystem::remove(path);
}

TEST(ObjectLoader, FilesThatCannotBeLoaded) {
    const std::string dir = ::testing::TempDir();
    const std::string random = dir + "/random.bin";
    std::string noise;
    for (int i = 0; i < 4096; ++i) {
        noise += static_cast<char>((i * 7919 + 13) & 0xFF);
    }
    writeWholeFile(random, noise);
    ObjectLoader loader(nullptr, nullptr);
    struct Case {
        std::string path;
        std::string message;
    };
    for (const Case& c :
         {Case{dir, "Could not open file '" + dir + "'"},
          Case{dir + "/no-such-file", "Could not open file '" + dir + "/no-such-file'"},
          Case{random,
               random + ": file format not recognized (supported formats are: 'ELF, S-Record, Verilog-Hex')"}}) {
        try {
            loader.loadFile(c.path);
            ADD_FAILURE() << c.path;
        } catch (const ObjectLoaderError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
    std::filesystem::remove(random);
}

TEST(ObjectLoader, ErrorLineNumbers) {
    EXPECT_STREQ(ObjectLoaderError("bad", 12).what(), "bad (line 12)");
    EXPECT_STREQ(ObjectLoaderError("bad", 0).what(), "bad (line 0)");
    EXPECT_STREQ(ObjectLoaderError("bad", -1).what(), "bad");
}

}  // namespace
