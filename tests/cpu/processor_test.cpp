#include "cpu/processor.h"

#include <gtest/gtest.h>

#include <string>

#include "cpu/hardware.h"
#include "cpu/simulated_machine.h"

namespace veltron {
namespace {

class ProcessorTest : public ::testing::Test {
 protected:
  void TearDown() override { UseHostMachine(); }
};

TEST_F(ProcessorTest, ProcessorWithoutCpuidIsNoneAndHasNoUsableCounter) {
  SimulatedMachineSetup setup;
  setup.hasCpuid = false;
  setup.features = kFeatureTsc;  // would be reported if CPUID existed
  UseSimulatedMachine(setup);
  IdentifyProcessor();
  EXPECT_FALSE(processorInfo.cpuidOk);
  EXPECT_EQ(processorInfo.vendor, "None");
  EXPECT_EQ(processorInfo.vendorCode, 0);
  EXPECT_EQ(processorInfo.signature, 0u);
  EXPECT_EQ(processorInfo.features, 0u);
  EXPECT_EQ(processorInfo.family, 0);
  EXPECT_EQ(processorInfo.model, 0);
  EXPECT_EQ(processorInfo.stepping, 0);
  EXPECT_FALSE(processorInfo.tscUsable);
  // Function 1 is tried first, without asking function 0 for the highest one.
  EXPECT_EQ(simulatedMachine.cpuidExecutions, 2);
}

TEST_F(ProcessorTest, VendorTextGivesItsCode) {
  struct Case {
    const char* text;
    uint8_t code;
  };
  const Case cases[] = {
      {"GenuineIntel", 1}, {"AuthenticAMD", 2}, {"CyrixInstead", 3}, {"CentaurHauls", 4},
      {"UMC UMC UMC ", 5}, {"NexGenDriven", 6}, {"IBM 486 SLC2", 7}, {"RiseRiseRise", 8},
      {"NatSemi", 9},      {"Ati", 10},         {"genuineintel", 1}, {"HygonGenuine", 0},
      {"EN,ABC", 0},       {"T", 0},            {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SimulatedMachineSetup setup;
    setup.vendorRegisters = VendorRegisters(c.text);
    UseSimulatedMachine(setup);
    IdentifyProcessor();
    EXPECT_TRUE(processorInfo.cpuidOk);
    EXPECT_EQ(processorInfo.vendor, c.text);  // the text stays even when it has no code
    EXPECT_EQ(processorInfo.vendorCode, c.code);
  }
}

TEST_F(ProcessorTest, ZeroBytesInsideTheRegistersAreDropped) {
  SimulatedMachineSetup setup;
  setup.vendorRegisters.ebx = 0x00420041;  // "A", 0, "B", 0
  setup.vendorRegisters.edx = 0;
  setup.vendorRegisters.ecx = 0x54554100;  // 0, "A", "U", "T"
  UseSimulatedMachine(setup);
  IdentifyProcessor();
  EXPECT_EQ(processorInfo.vendor, "ABAUT");
  EXPECT_EQ(processorInfo.vendorCode, 0);
}

TEST_F(ProcessorTest, SignatureSplitsIntoFamilyModelStepping) {
  SimulatedMachineSetup setup;
  setup.signature = 0x00000543;
  setup.features = 0x008001BF;
  UseSimulatedMachine(setup);
  IdentifyProcessor();
  EXPECT_EQ(processorInfo.signature, 0x543u);
  EXPECT_EQ(processorInfo.features, 0x008001BFu);
  EXPECT_EQ(processorInfo.family, 5);
  EXPECT_EQ(processorInfo.model, 4);
  EXPECT_EQ(processorInfo.stepping, 3);
}

TEST_F(ProcessorTest, CounterIsUsableOnlyWhenPresentAndInRealMode) {
  struct Case {
    uint32_t features;
    bool protectedMode;
    bool usable;
  };
  const Case cases[] = {
      {kFeatureTsc, false, true},
      {kFeatureTsc, true, false},  // under a memory manager or Windows
      {~kFeatureTsc, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.features << " " << c.protectedMode);
    SimulatedMachineSetup setup;
    setup.features = c.features;
    setup.protectedMode = c.protectedMode;
    UseSimulatedMachine(setup);
    IdentifyProcessor();
    EXPECT_EQ(processorInfo.protectedMode, c.protectedMode);
    EXPECT_EQ(processorInfo.tscUsable, c.usable);
  }
}

TEST_F(ProcessorTest, HostProcessorIsIdentified) {
  UseHostMachine();
  IdentifyProcessor();
  EXPECT_FALSE(processorInfo.protectedMode);  // the emulated PC runs in real mode
#if defined(__x86_64__)
  EXPECT_TRUE(processorInfo.cpuidOk);
  EXPECT_FALSE(processorInfo.vendor.empty());
  EXPECT_LE(processorInfo.vendor.size(), 12u);
  EXPECT_NE(processorInfo.signature, 0u);
  EXPECT_EQ(processorInfo.tscUsable, (processorInfo.features & kFeatureTsc) != 0);
#else
  EXPECT_FALSE(processorInfo.cpuidOk);
  EXPECT_EQ(processorInfo.vendor, "None");
  EXPECT_FALSE(processorInfo.tscUsable);
#endif
}

}  // namespace
}  // namespace veltron
