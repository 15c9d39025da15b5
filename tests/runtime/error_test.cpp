// Error table contents, raising at every level, the parse-error list and the
// bytes of the client error reply.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "tests/support/test_files.h"

namespace {

// Each test runs in its own directory with fresh logs and a clean error slot.
class ErrorTest : public testing::Test {
protected:
    TempCwd cwd;
    void SetUp() override {
        // The log paths are relative (error_log reads ./LMLOG/ERROR.LOG), so the directory has to
        // be entered before init_err_mgr runs.
        cwd.enter("lm_err_");
        // A fatal failure inside enter only returns from enter. Without this check the error
        // manager would be set up in whatever directory the process happens to be in.
        if (HasFatalFailure()) return;
        init_err_mgr();
        clear_thd_error();
        set_src_pos(0);
        error_level = 3;
        send_warning = true;
    }
    void TearDown() override {
        // The descriptors are globals. They are closed and set to -1 so that no later test closes
        // or writes to a number that by then belongs to another file.
        for (int32_t* fd : {&h_error_log, &h_event_log, &h_trace_log})
            if (*fd > 0) close(*fd);
        h_error_log = h_event_log = h_trace_log = -1;
        clear_thd_error();
        set_src_pos(0);
        cwd.leave();
    }
    // Reads the whole log on each call. Tests note its size before a raise and look only at what
    // was added, or compare sizes to see whether a row was written.
    static std::string error_log() { return read_file("./LMLOG/ERROR.LOG", ""); }
};

TEST(ErrTab, RowsNumbersCodesNamesAndTexts) {
    EXPECT_EQ(sizeof(err_info_tab) / sizeof(err_info_tab[0]), 1447u);
    int named = 0;
    for (int i = 0; i < ERR_TAB_ROWS; i++) {
        // A row's index must equal its place in the table. A row inserted or removed in the middle
        // makes this fail at the first row that moved.
        ASSERT_EQ(err_info_tab[i].index, i);
        ASSERT_NE(err_info_tab[i].name, nullptr);
        ASSERT_NE(err_info_tab[i].msg, nullptr);
        named += err_info_tab[i].name[0] != 0;
    }
    // Rows without a name hold an empty string, not null, which the look-up of "" in LookUps
    // depends on.
    EXPECT_EQ(named, 543);
    struct Case {
        int idx;
        const char* name;
        int code;
        const char* msg;
    } cases[] = {
        {0, "NO_ERR", 0, ""},
        {1, "ERR_ABORT", 19001, "当前事务被管理员中止"},
        {21, "ERR_NCONC", 1001, "试图将链与自身连接"},
        {73, "ERR_DATA_LEN", 17005, nullptr},
        {1082, "", 0, ""},
        {1212, "ERR_DATA_LEN", 17109, nullptr},
        {1288, "ERR_SYSVAR_ILLEGAL", 1021, "系统参数%s的合法取值范围为:%s"},
        {1446, "ERR_FUNC_BIT_PARAM_ERROR", 10139, nullptr},
    };
    // A null msg in a case means that its text is not compared. ERR_DATA_LEN names two rows, 73
    // with code 17005 and 1212 with code 17109; the constant stands for the first.
    for (const Case& c : cases) {
        const ErrInfo* e = get_err_info(c.idx);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, c.name) << c.idx;
        EXPECT_EQ(e->code, c.code) << c.idx;
        if (c.msg) {
            EXPECT_STREQ(e->msg, c.msg) << c.idx;
        }
    }
    for (int idx : {0, 1048, 1058, 1082}) EXPECT_STREQ(err_info_tab[idx].msg, "") << idx;
    EXPECT_EQ(ERR_DATA_LEN, 73);
    EXPECT_EQ(get_err_info(1447), nullptr);
}

// Whatever row the code raises, the log and the client get a text: only the
// four rows left empty on purpose have none. The message formats take only
// the conversions the raisers pass (%s, %d, %ld, %lld, %u, %c, %S, %%).
TEST(ErrTab, EveryRowButFourHasAMessage) {
    for (int i = 0; i < ERR_TAB_ROWS; i++) {
        const char* m = err_info_tab[i].msg;
        bool empty_row = i == 0 || i == 1048 || i == 1058 || i == 1082;
        EXPECT_EQ(m[0] == 0, empty_row) << i;
        // Skipping every 'l' lets %ld and %lld be judged by their last letter. For %% the scan
        // moves on to the second sign, which would otherwise be taken for the start of a new
        // conversion. A width such as %5d fails, because '5' is not in the set.
        for (const char* p = strchr(m, '%'); p; p = strchr(p + 1, '%')) {
            const char* c = p + 1;
            while (*c == 'l') c++;
            ASSERT_NE(strchr("sduicS%", *c), nullptr) << i << ": " << m;
            if (*c == '%') p = c;
        }
    }
}

TEST(ErrTab, LookUps) {
    // Names match without regard to case, and the first matching row wins. The second ERR_DATA_LEN
    // row can therefore be reached by its code 17109 but not by its name.
    EXPECT_EQ(get_sys_err_info("err_abort")->index, 1);
    EXPECT_EQ(get_sys_err_info("ERR_DATA_LEN")->index, 73);  // first of two
    EXPECT_EQ(get_sys_err_info("")->index, 11);              // first empty name
    EXPECT_EQ(get_sys_err_info("NO_SUCH_ERROR"), nullptr);
    EXPECT_EQ(get_sys_err_info_by_code(0)->index, 0);
    EXPECT_EQ(get_sys_err_info_by_code(17109)->index, 1212);
    EXPECT_EQ(get_sys_err_info_by_code(-5), nullptr);
    EXPECT_EQ(get_sys_err_info4orcl("zero_divide")->index, 5);
    EXPECT_EQ(get_sys_err_info4orcl("dup_val_on_index")->code, 13001);
    // This look-up goes by a separate set of names: it finds zero_divide and dup_val_on_index, but
    // not a name from the err_info_tab name column.
    EXPECT_EQ(get_sys_err_info4orcl("ERR_ABORT"), nullptr);
}

TEST_F(ErrorTest, LevelRules) {
    // Levels 1 and -1 return to the caller, 3 throws LMEx1, and 4 and above throw LMEx2. A level
    // without a word of its own is logged as L and its number, such as L06 or L-1, padded to eight
    // columns like the words.
    enum { RETURNS, THROWS1, THROWS2 };
    struct Case {
        int level;
        int expect;
        const char* word;
    } cases[] = {
        {1, RETURNS, "NOTICE  "}, {-1, RETURNS, "L-1     "}, {3, THROWS1, "ERROR   "}, {4, THROWS2, "ABORT   "},
        {5, THROWS2, "DLOCK   "},  {6, THROWS2, "L06     "},  {7, THROWS2, "SYSEX   "}, {8, THROWS2, "NETER   "},
        {9, THROWS2, "MEMER   "},  {12, THROWS2, "L12     "},
    };
    for (const Case& c : cases) {
        size_t before = error_log().size();
        int got = RETURNS;
        try {
            lm_raise(c.level, ERR_NCONC);
        } catch (LMEx1& e) {
            got = THROWS1;
            EXPECT_EQ(e.level, c.level);
            EXPECT_EQ(e.idx, ERR_NCONC);
        } catch (LMEx2& e) {
            got = THROWS2;
            EXPECT_EQ(e.level, c.level);
        }
        EXPECT_EQ(got, c.expect) << c.level;
        // The thread's error slot is filled even when the raise returns, which is how a notice can
        // still reach the client afterwards.
        EXPECT_EQ(_curr_thd->err_level, c.level);
        EXPECT_EQ(_curr_thd->err_index, ERR_NCONC);
        EXPECT_EQ(_curr_thd->err_code, 1001);
        EXPECT_STREQ(_curr_thd->err_text, "试图将链与自身连接");
        std::string row = error_log().substr(before);
        EXPECT_NE(row.find(std::string("\x1f\t") + c.word + "\x1f\t21\x1f\t1001\x1f\t"), std::string::npos)
            << c.level << " " << row;
    }
}

TEST_F(ErrorTest, UserExceptionAndRethrow) {
    try {
        // Level 2 takes the caller's number and text instead of a table row, so 20001 serves as
        // both index and code, in the slot as well as in the log row.
        lm_raise(2, 20001, "用户错误");
        FAIL();
    } catch (LMEx1& e) {
        EXPECT_EQ(e.idx, 20001);
    }
    EXPECT_EQ(_curr_thd->err_code, 20001);
    EXPECT_STREQ(_curr_thd->err_text, "用户错误");
    EXPECT_NE(error_log().find("USEREX  \x1f\t" "20001\x1f\t" "20001\x1f\t"), std::string::npos);

    // set_error records only; lm_raise(0) rethrows it without logging.
    size_t before = error_log().size();
    // Row 896 has a conversion, so the recorded text already contains p1 before anything is
    // thrown.
    set_error(3, 896, "p1");
    EXPECT_STREQ(_curr_thd->err_text, "存储过程或函数p1被标识为失效");
    try {
        lm_raise(0, 0);
        FAIL();
    } catch (LMEx1& e) {
        EXPECT_EQ(e.level, 3);
        EXPECT_EQ(e.idx, 896);
    }
    EXPECT_EQ(error_log().size(), before);

    // A level-4 error passes a handler that takes LMEx1 only.
    bool inner = false, outer = false;
    try {
        try {
            lm_raise(4, ERR_ABORT);
        } catch (LMEx1&) {
            inner = true;
        }
    } catch (LMEx&) {
        outer = true;
    }
    EXPECT_FALSE(inner);
    EXPECT_TRUE(outer);
}

TEST_F(ErrorTest, Raise2StripsConversionsAndLogsEmptyTexts) {
    // lm_raise2 passes no arguments, so the conversion in the row's text is removed rather than
    // filled in. That leaves nothing between 超过 and 字节.
    EXPECT_THROW(lm_raise2(3, NAME_TOO_LONG), LMEx1);
    EXPECT_STREQ(_curr_thd->err_text, "名字超长(超过字节)");
    EXPECT_EQ(_curr_thd->err_code, 19077);
    // Empty messages: lm_raise writes no row, lm_raise2 writes one.
    size_t before = error_log().size();
    EXPECT_THROW(lm_raise(3, 1048), LMEx1);
    EXPECT_EQ(error_log().size(), before);
    EXPECT_THROW(lm_raise2(3, 1048), LMEx1);
    EXPECT_GT(error_log().size(), before);
}

TEST_F(ErrorTest, LogThresholdsAndExcludedNumbers) {
    // The lower error_level is, the more severe an error must be to be logged: 3 still logs level
    // 1, 2 starts at level 3, 1 at level 4, and 0 leaves out even level 9.
    struct Case {
        int error_level;
        int level;
        bool logged;
    } cases[] = {{3, 1, true}, {2, 1, false}, {2, 3, true}, {1, 3, false}, {1, 4, true}, {0, 9, false}};
    for (const Case& c : cases) {
        error_level = c.error_level;
        size_t before = error_log().size();
        // Level 1 returns while the others throw, so the outcome is ignored here and only the
        // growth of the log counts. LMEx catches both exception types.
        try {
            lm_raise(c.level, ERR_NCONC);
        } catch (LMEx&) {
        }
        EXPECT_EQ(error_log().size() > before, c.logged) << c.error_level << "/" << c.level;
    }
    error_level = 3;
    // The table is a bitmap over row indexes, not error codes. For row 21 the byte is 21 / 8 = 2
    // and the bit is 21 % 8 = 5.
    g_ex_errno_tab[21 / 8] |= 1 << (21 % 8);
    size_t before = error_log().size();
    EXPECT_THROW(lm_raise(3, ERR_NCONC), LMEx1);  // still thrown
    EXPECT_EQ(error_log().size(), before);
    // The bitmap is global. Left set, it would keep row 21 out of the log in every later test that
    // expects to find it there.
    g_ex_errno_tab[21 / 8] = 0;
    EXPECT_THROW(lm_raise(3, 11), LMEx1);  // "command aborted early" is never logged
    EXPECT_EQ(error_log().size(), before);
}

TEST_F(ErrorTest, ErrorLogRowWithoutSession) {
    std::string before = error_log();
    EXPECT_EQ(before, "\xEF\xBB\xBF");  // a new ERROR.LOG starts with the mark
    EXPECT_THROW(lm_raise(3, ERR_NCONC), LMEx1);
    // Skips the three bytes of the mark, so that the row starts at offset 0.
    std::string row = error_log().substr(3);
    std::string blanks(19, ' ');
    std::string head = std::to_string(my_node_id) + "\x1f\tERROR   \x1f\t" "21\x1f\t" "1001\x1f\t";
    // This has to be fatal, because the offsets below are counted from the end of the head.
    ASSERT_EQ(row.compare(0, head.size(), head), 0) << row;
    // time "YYYY-MM-DD HH:MM:SS" and two blanks
    std::string time = row.substr(head.size(), 21);
    EXPECT_EQ(time.size(), 21u);
    EXPECT_EQ(time[4], '-');
    EXPECT_EQ(time.substr(19), "  ");
    // Three fields of 19 blanks stand between the time and the text when there is no session. The
    // comparison runs to the end of the file, so it also proves that just one row was written.
    std::string tail = "\x1f\t" + blanks + "\x1f\t" + blanks + "\x1f\t" + blanks + "\x1f\t" +
                       "试图将链与自身连接\x1f\t\x1e\r\n";
    EXPECT_EQ(row.substr(head.size() + 21), tail);
}

TEST_F(ErrorTest, LongTextsAreCutAtCharacterBoundaries) {
    // The single 'a' moves the three-byte characters off the limit. Without it 85 * 3 = 255 would
    // fit exactly and no character would have to be cut.
    std::string s = "a";
    for (int i = 0; i < 100; i++) s += "中";
    EXPECT_THROW(lm_raise(2, 20001, s.c_str()), LMEx1);
    size_t n = strlen(_curr_thd->err_text);
    EXPECT_EQ(n, 253u);  // 1 + 84 * 3: the 85th character would pass byte 255
    EXPECT_EQ(std::string(_curr_thd->err_text), s.substr(0, 253));
    // The same through a row format.
    std::string name(300, 'x');
    name[0] = 'y';
    EXPECT_THROW(lm_raise(3, ERR_SESSION_VAR, name.c_str()), LMEx1);
    // The fixed part of the row's text is 7 characters of 3 bytes, 21 in all, so 234 bytes of the
    // name fit. One-byte characters fill the limit exactly.
    EXPECT_EQ(strlen(_curr_thd->err_text), 255u);
}

TEST_F(ErrorTest, ThreadWithoutControlBlockStillThrows) {
    bool thrown = false;
    std::thread th([&] {
        // The exception must be caught inside the thread, since one that leaves a thread function
        // ends the process. The main thread reads the flag only after join.
        try {
            lm_raise(3, ERR_NCONC);
        } catch (LMEx1& e) {
            thrown = e.idx == ERR_NCONC;
        }
    });
    th.join();
    EXPECT_TRUE(thrown);
}

TEST_F(ErrorTest, ParseErrorsKeepFirstPerPositionAndText) {
    set_src_pos((1 << 16) | 2);
    add_parse_error(ERR_SESSION_VAR, "a");
    add_parse_error(ERR_SESSION_VAR, "b");  // same position
    set_src_pos((3 << 16) | 0);
    add_parse_error(ERR_SESSION_VAR, "a");  // same text
    // Accepted although the refused error above had the same position, because a refused error
    // leaves nothing behind. The text is the caller's, while the code 1001 comes from the row.
    add_compile_error(ERR_NCONC, "编译错误");
    int n = 0;
    for (ParseError* e = (ParseError*)_curr_thd->parse_errors; e; e = e->next) n++;
    EXPECT_EQ(n, 2);
    ParseError* e = (ParseError*)_curr_thd->parse_errors;
    EXPECT_STREQ(e->text, "不存在会话变量a");
    EXPECT_EQ(e->code, 1004);
    EXPECT_STREQ(e->next->text, "编译错误");
    EXPECT_EQ(e->next->code, 1001);
}

std::string reply_bytes() {
    char* buf;
    size_t n = build_err_reply(&buf, true);
    // The reply contains zero bytes, so the string is built from the returned length.
    return std::string(buf, n);
}

std::string be32(uint32_t n) {
    std::string s(4, 0);
    s[0] = (char)(n >> 24);
    s[1] = (char)(n >> 16);
    s[2] = (char)(n >> 8);
    s[3] = (char)n;
    return s;
}

std::string reply(char kind, const std::string& text) {
    // The length counts the text and its closing zero, but neither the kind byte, nor itself, nor
    // the final K.
    return std::string(1, kind) + be32((uint32_t)text.size() + 1) + text + std::string(1, '\0') + "K";
}

TEST_F(ErrorTest, ClientReplyBytes) {
    const std::string m21 = "试图将链与自身连接";
    struct Case {
        const char* what;
        int32_t pos;                  // position of the main error
        int32_t parse_pos[2];         // positions of up to two parse errors (-1 none)
        std::string expect;
    } cases[] = {
        {"unpositioned", 0, {-1, -1}, reply('E', "[E1001] " + m21)},
        {"positioned", (3 << 16) | 4, {-1, -1}, reply('E', "[E1001 L3 C5] " + m21)},
        // The first character of a text is a position like any other.
        {"line 1 column 1", 1 << 16, {-1, -1}, reply('E', "[E1001 L1 C1] " + m21)},
        {"parse errors", (1 << 16) | 7, {(1 << 16) | 7, 0},
         reply('E', "[E1001 L1 C8] " + m21 + "\r\n\t[E1004 L1 C8] 不存在会话变量x\r\n\t[E1004] 不存在会话变量y")},
    };
    for (const Case& c : cases) {
        // Drops the parse errors of the case before, which would otherwise turn up in this reply.
        clear_thd_error();
        const char* names[2] = {"x", "y"};
        for (int i = 0; i < 2; i++) {
            // 0 is a usable value that means "no position", so only a negative one can stand for
            // "no parse error".
            if (c.parse_pos[i] < 0) continue;
            set_src_pos(c.parse_pos[i]);
            add_parse_error(ERR_SESSION_VAR, names[i]);
        }
        // Each error takes the position current when it is raised, so the main one is set after
        // the parse errors have been added.
        set_src_pos(c.pos);
        EXPECT_THROW(lm_raise(3, ERR_NCONC), LMEx1);
        EXPECT_EQ(reply_bytes(), c.expect) << c.what;
    }
    // The example of the protocol: 35 bytes of text, length 00 00 00 24.
    EXPECT_EQ(be32(36), std::string("\0\0\0\x24", 4));
    EXPECT_EQ(cases[0].expect.substr(1, 4), be32(36));
}

TEST_F(ErrorTest, NoticeReplyFollowsSendWarning) {
    lm_raise(1, ERR_NCONC);
    EXPECT_EQ(reply_bytes(), reply('W', "[E1001] 试图将链与自身连接"));
    // The flag is read when the reply is built, not at the raise: the same recorded notice now
    // gives only the closing K.
    send_warning = false;
    EXPECT_EQ(reply_bytes(), "K");
    send_warning = true;
}

}  // namespace
