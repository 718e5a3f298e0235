// The phase file and the phasing requests.
#include <gtest/gtest.h>

#include "common/testUtil.h"
#include "phasing/outputPhasing.h"
#include "phasingFixtures.h"
#include "requests/phasingRequests.h"

namespace qorv {
namespace {

using test::makePed;

// The bit worth 2 decides whether a digit appears at all, and the bit worth 1 then picks it: 2
// gives '0', 3 gives '1'. With the upper bit clear the lower one is ignored, so 1 still gives '-'.
TEST(PhaseFile, PhaseCharacters) {
  struct Case {
    int s;
    char c;
  } cases[] = {{0, '-'}, {1, '-'}, {2, '0'}, {3, '1'}};
  for (const Case &c : cases) EXPECT_EQ(swapChar(c.s), c.c) << c.s;
}

// Markers m2 to m4 hold the same observation but print differently, so the text follows the codes
// alone. The two one-sided swaps pin the order: father only gives {01}, mother only {10}.
TEST(PhaseFile, MotherFirstForEveryCode) {
  pedigree_t ped = makePed({{5}, {3}, {1}, {1}, {1}, {15}});
  ped.markers[0].name = "lm_ll";
  ped.markers[1].name = "*nn.np";
  const swap_t codes[6] = {InformMoth,
                           InformFath | SwapFath,
                           InformMoth | InformFath | SwapFath,
                           InformMoth | SwapMoth | InformFath,
                           InformMoth | SwapMoth | InformFath | SwapFath,
                           0};
  test::TempFile out;
  EXPECT_TRUE(writeJoinMapFile(out.path().c_str(), &ped, codes));
  EXPECT_EQ(out.read(),
            "Marker\tphase\n"
            "lm_ll\t{0-}\n"
            "*nn.np\t{-1}\n"
            "m2\t{01}\n"
            "m3\t{10}\n"
            "m4\t{11}\n"
            "m5\t{--}\n");
}

TEST(PhaseFile, NoMarkersAndUnwritablePaths) {
  pedigree_t none = makePed({});
  test::TempFile out;
  // With no markers there is no code to read, so a null array is accepted and the header is still
  // written.
  EXPECT_TRUE(writeJoinMapFile(out.path().c_str(), &none, nullptr));
  EXPECT_EQ(out.read(), "Marker\tphase\n");

  pedigree_t ped = makePed({{5}});
  swap_t code = InformMoth;
  // The temporary file is a regular file, so no path below it can be opened.
  std::string bad = out.path() + "/no/such/file";
  test::CapturedStream err(stderr);
  EXPECT_FALSE(writeJoinMapFile(bad.c_str(), &ped, &code));
  EXPECT_EQ(err.text(), "Cannot open " + bad + "\n");
  // A buffered writer may meet the full device only when it flushes or closes, so success must not
  // be judged from the open alone.
  EXPECT_FALSE(writeJoinMapFile("/dev/full", &ped, &code));  // opens, but the lines cannot be stored
}

TEST(PhasingRequests, PhaseAndWrite) {
  // A backcross pair in repulsion: the second marker is swapped in the mother.
  pedigree_t ped = test::blockPed(2, {{0, 1, 20, 20}});
  // All 20 individuals are recombinant, a LOD of 20 * log10(2), about 6. The call also swaps m1's
  // observations inside ped, which the second phasing below depends on.
  std::vector<swap_t> codes = phasePedigree(&ped, 4);
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0], InformMoth);
  EXPECT_EQ(codes[1], InformMoth | SwapMoth);
  test::TempFile fromVector, fromArray;
  EXPECT_TRUE(writePhaseFile(&ped, codes, fromVector.path().c_str()));
  EXPECT_EQ(fromVector.read(), "Marker\tphase\nm0\t{0-}\nm1\t{1-}\n");

  // Codes tell only what this call swapped. The markers are now in coupling, so m1 gets {0-} here
  // instead of {1-}.
  swap_t *array = newPhaseSwaps(&ped);  // phases the phased data again
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array[0], InformMoth);
  EXPECT_EQ(array[1], InformMoth);
  EXPECT_TRUE(writePhaseFile(&ped, array, fromArray.path().c_str()));
  EXPECT_EQ(fromArray.read(), "Marker\tphase\nm0\t{0-}\nm1\t{0-}\n");
  releasePhaseSwaps(array);

  pedigree_t empty = makePed({});
  // An empty data set yields a non-null array, which keeps null as the sign of a missing data set.
  swap_t *none = newPhaseSwaps(&empty);
  EXPECT_NE(none, nullptr);
  EXPECT_TRUE(writePhaseFile(&empty, none, fromArray.path().c_str()));
  EXPECT_EQ(fromArray.read(), "Marker\tphase\n");
  releasePhaseSwaps(none);
  EXPECT_TRUE(writePhaseFile(&empty, std::vector<swap_t>{}, fromVector.path().c_str()));
  EXPECT_EQ(fromVector.read(), "Marker\tphase\n");
}

TEST(PhasingRequests, MissingArgumentsAreReportedNotFollowed) {
  pedigree_t ped = makePed({{5, 10}, {10, 5}});
  // The file starts with known text, so a refused request that had already truncated it would show
  // at the end.
  test::TempFile out("untouched");
  test::CapturedStream err(stderr);
  EXPECT_TRUE(phasePedigree(nullptr).empty());
  EXPECT_EQ(newPhaseSwaps(nullptr), nullptr);
  // Releasing null is silent: six calls are made but only five messages are expected.
  releasePhaseSwaps(nullptr);
  EXPECT_FALSE(writePhaseFile(&ped, static_cast<const swap_t *>(nullptr), out.path().c_str()));
  EXPECT_FALSE(writePhaseFile(nullptr, std::vector<swap_t>{}, out.path().c_str()));
  EXPECT_FALSE(writePhaseFile(&ped, std::vector<swap_t>{InformMoth}, out.path().c_str()));
  std::string text = err.text();
  EXPECT_EQ(text,
            "Error: no data set to phase\n"
            "Error: no data set to phase\n"
            "Error: no phases to write to " +
                out.path() +
                "\n"
                "Error: no data set to write the phases of to " +
                out.path() +
                "\n"
                "Error: 1 phase codes for 2 markers; nothing written to " +
                out.path() + "\n");
  EXPECT_EQ(out.read(), "untouched");
}

}  // namespace
}  // namespace qorv
