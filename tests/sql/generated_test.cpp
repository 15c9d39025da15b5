// The checked-in parser and keyword table are what the generator makes of
// sql/gram.y and sql/keywords.txt: regenerating them changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool have(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

TEST(Generated, RegeneratingChangesNothing) {
    const char* src = getenv("LM_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
    bool bison = have("bison");
    char dir[] = "/tmp/lm_gen_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string cmd = std::string("timeout 300 python3 ") + src + "/tools/gen_sql_parser.py --root " + src +
                      " --out " + dir + (bison ? "" : " --keywords-only") + " >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::vector<std::string> files = {"keywords_gen.cpp"};
    if (bison) {
        // The bison version is part of the output; another version is not a change of the grammar.
        std::string mine = slurp(std::string(src) + "/sql/gram_gen.cpp");
        std::string fresh = slurp(std::string(dir) + "/sql/gram_gen.cpp");
        auto version = [](const std::string& s) { return s.substr(0, s.find('\n', s.find("GNU Bison"))); };
        if (version(mine) == version(fresh)) {
            files.push_back("gram_gen.cpp");
            files.push_back("gram_gen.h");
        }
    }
    for (const std::string& f : files)
        EXPECT_TRUE(slurp(std::string(src) + "/sql/" + f) == slurp(std::string(dir) + "/sql/" + f))
            << "sql/" << f << " differs from what tools/gen_sql_parser.py makes; run it and commit the result";
    system((std::string("rm -rf ") + dir).c_str());
}

// The tables made from the whole grammar have the sizes a parser of this
// grammar must have: a dropped or added production shows here first. The
// table length and the two marks are left out: they follow the numbering of
// the tokens and nonterminals, not the grammar itself (sql/README.md).
TEST(Generated, ParserTableDimensions) {
    const char* src = getenv("LM_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::string gen = slurp(std::string(src) + "/sql/gram_gen.cpp");
    auto def = [&](const char* name) {
        std::string key = std::string("#define ") + name + " ";
        size_t at = gen.find(key);
        if (at == std::string::npos) return std::string("missing");
        at += key.size();
        while (gen[at] == ' ') at++;
        return gen.substr(at, gen.find('\n', at) - at);
    };
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"YYNSTATES", "5522"}, {"YYNRULES", "2843"}, {"YYNTOKENS", "654"},
        {"YYNNTS", "595"},     {"YYFINAL", "1364"},  {"YYMAXUTOK", "886"},
    };
    for (const auto& c : cases) EXPECT_EQ(def(c.name), c.value) << c.name;
}

}  // namespace
