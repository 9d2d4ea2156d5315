/*
 * Checks how one reply line becomes a toy and what the catalogue adds to it. A toyData line
 * carries an id and a text such as "X:11:ab12;", whose first piece is looked up as a model, whose
 * second is the version and whose third must equal the id. A usb search line brings its own name,
 * for which the catalogue may supply an alias and a type. The catalogue is a single shared object,
 * so tests that fill it affect later parses until it is cleared.
 */
#include <gtest/gtest.h>

#include "toys/toy_catalogue.h"
#include "toys/toy_parse.h"

using namespace kelvora::sf;

namespace {

// Both arguments are pasted into the JSON unescaped, so they must not contain quotes or
// backslashes.
std::string ToyDataReply(const std::string& id, const std::string& text) {
    return R"({"type":"toy","func":"toyData","result":200,"data":{"id":")" + id + R"(","data":")" +
           text + R"("}})";
}

class ToyDataTest : public ::testing::Test {
 protected:
    // Entries left behind would replace the "Unknown" and 0 that other tests in the same process
    // expect.
    void TearDown() override { ToyCatalogue::Instance().Clear(); }
};

}  // namespace

TEST_F(ToyDataTest, ToyDataWithAnEmptyCatalogue) {
    const auto toy = ParseToy(ToyDataReply("ab12", "X:11:ab12;"));
    ASSERT_TRUE(toy);
    EXPECT_EQ(toy->GetId(), "ab12");
    EXPECT_EQ(toy->GetName(), "Unknown");
    EXPECT_EQ(toy->GetVersion(), "11");
    // Built from "KVR-", the model name and the version: "KVR-" + "Unknown" + "11".
    EXPECT_EQ(toy->GetFullName(), "KVR-Unknown11");
    EXPECT_EQ(toy->GetType(), 0);
    EXPECT_EQ(toy->GetValue(), 0);
    EXPECT_TRUE(toy->IsFromToyData());
}

TEST_F(ToyDataTest, ToyDataThatIsNotThisToysGivesNothing) {
    const std::pair<std::string, std::string> cases[] = {
        {"cd34", "X:11:ab12;"},  // about another toy
        {"ab12", "ab12:11;"},    // two pieces
        {"", "X:11:ab12;"},      // no id
        {"ab12", ""},            // no data text
        {"ab12", ";;;"},         // nothing left once the semicolons go
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseToy(ToyDataReply(c.first, c.second)), nullptr) << c.first << " " << c.second;
    }
}

TEST_F(ToyDataTest, EverySemicolonIsRemovedBeforeTheSplit) {
    // Without its semicolons the text reads "X:11:ab12", so even a version or id broken up by them
    // is joined again before it is compared.
    const auto toy = ParseToy(ToyDataReply("ab12", "X;:1;1:a;b12;;"));
    ASSERT_TRUE(toy);
    EXPECT_EQ(toy->GetVersion(), "11");
    EXPECT_EQ(toy->GetFullName(), "KVR-Unknown11");
}

TEST_F(ToyDataTest, ParseToyDataPieces) {
    // Starting values that no successful parse would give, to show that a failed one leaves the
    // model alone.
    std::string model = "untouched";
    std::string version;
    std::int32_t type = -1;
    EXPECT_FALSE(ParseToyData("", model, version, type));
    EXPECT_FALSE(ParseToyData("X:11", model, version, type));
    EXPECT_EQ(model, "untouched");
    // Three pieces are the minimum and further ones are ignored.
    EXPECT_TRUE(ParseToyData("X:11:ab12:extra", model, version, type));
    EXPECT_EQ(model, "Unknown");
    EXPECT_EQ(version, "11");
    EXPECT_EQ(type, 0);
    EXPECT_FALSE(ParseToyData("::", model, version, type));  // a trailing empty piece is dropped
    // Three pieces, of which the first two are empty: an empty version is accepted, and the third
    // is not compared with an id here, as the function is given none.
    EXPECT_TRUE(ParseToyData("::x", model, version, type));
    EXPECT_EQ(version, "");
}

TEST_F(ToyDataTest, SearchLineGivesAToyWithAliasAndNameType) {
    const std::string line =
        R"({"type":"usb","func":"search","result":200,"data":{"id":"cd34","name":"Nora-2"}})";
    auto toy = ParseToy(line);
    ASSERT_TRUE(toy);
    EXPECT_EQ(toy->GetId(), "cd34");
    EXPECT_EQ(toy->GetName(), "Nora-2");
    EXPECT_EQ(toy->GetFullName(), "Nora-2");
    EXPECT_EQ(toy->GetType(), 0);
    EXPECT_FALSE(toy->IsFromToyData());

    // The key matches inside "Nora-2" whatever the case, and the alias then replaces the full name
    // entirely, "-2" included. GetName keeps the text from the reply.
    ToyCatalogue::Instance().AddAlias("NORA", "Nora the Second");
    ToyCatalogue::Instance().AddNameType("nora", 7);
    toy = ParseToy(line);
    ASSERT_TRUE(toy);
    EXPECT_EQ(toy->GetName(), "Nora-2");
    EXPECT_EQ(toy->GetFullName(), "Nora the Second");
    EXPECT_EQ(toy->GetType(), 7);
}

TEST_F(ToyDataTest, LinesThatAreNoToy) {
    // Valid JSON is not enough: the 206 line has no data, the status line has another func, and a
    // data member that is plain text yields no id.
    for (const std::string line : {
             R"({"type":"usb","func":"search","result":206})",
             R"({"type":"toy","func":"status","result":200,"data":{"id":"ab12","status":202}})",
             R"({"type":"toy","func":"toyData","data":"X:11:ab12;"})",
             "not json",
             "",
         }) {
        EXPECT_EQ(ParseToy(line), nullptr) << line;
    }
}

TEST_F(ToyDataTest, CatalogueLookupsWithEntries) {
    ToyCatalogue& catalogue = ToyCatalogue::Instance();
    catalogue.AddAlias("lush", "Lush 3");
    catalogue.AddAlias("lu", "Short alias");  // "lu" sorts first, so it wins where both occur
    catalogue.AddNameType("edge", 4);
    catalogue.AddModelCode("x", "Xena");
    catalogue.AddModelCode("Q", "Quill");  // an upper-case key never equals a lower-cased code
    // Model lookup takes two steps, from code to name and from name to type: "X" becomes "x", then
    // "Xena", then 12.
    catalogue.AddModelType("Xena", 12);
    // Serves codes without an entry of their own: "XZAPX" contains "zap" once lower-cased, so the
    // key itself becomes the name, with type 9.
    catalogue.AddModelType("zap", 9);

    EXPECT_EQ(catalogue.Alias("LUSH-abc"), "Short alias");
    EXPECT_EQ(catalogue.Alias("Edge"), "Edge");
    EXPECT_EQ(catalogue.TypeOfName("MyEDGE2"), 4);
    EXPECT_EQ(catalogue.TypeOfName("Nora"), 0);

    const struct {
        const char* code;
        const char* name;
        std::int32_t type;
    } models[] = {
        {"X", "Xena", 12},                          // exact, after lower-casing the code
        {"x", "Xena", 12},   {"XZAPX", "zap", 9},   // model-type key occurring in the code
        {"Q", "Unknown", 0}, {"xx", "Unknown", 0},  // the model-code match is exact only
        {"", "Unknown", 0},
    };
    for (const auto& m : models) {
        const ToyModel model = catalogue.LookupModel(m.code);
        EXPECT_EQ(model.name, m.name) << m.code;
        EXPECT_EQ(model.type, m.type) << m.code;
    }

    // A missing type does not discard the name that was found; the type just falls back to 0.
    catalogue.AddModelCode("w", "Wand");  // a model without a type entry
    EXPECT_EQ(catalogue.LookupModel("W").name, "Wand");
    EXPECT_EQ(catalogue.LookupModel("W").type, 0);

    const auto toy = ParseToy(ToyDataReply("ab12", "X:3:ab12;"));
    ASSERT_TRUE(toy);
    EXPECT_EQ(toy->GetName(), "Xena");
    EXPECT_EQ(toy->GetFullName(), "KVR-Xena3");
    EXPECT_EQ(toy->GetType(), 12);
}

TEST_F(ToyDataTest, EmptyCatalogueLookups) {
    ToyCatalogue& catalogue = ToyCatalogue::Instance();
    // Without a matching alias the name comes back unchanged, not as "Unknown".
    EXPECT_EQ(catalogue.Alias("Nora"), "Nora");
    EXPECT_EQ(catalogue.TypeOfName("Nora"), 0);
    EXPECT_EQ(catalogue.LookupModel("X").name, "Unknown");
    EXPECT_EQ(catalogue.LookupModel("X").type, 0);
}
