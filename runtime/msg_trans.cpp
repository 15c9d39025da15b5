// The message translation table: English console and log texts of the code
// with their Chinese forms, used when the server runs in Chinese (is_zh) or
// when a caller inserts an English text into a Chinese error message.
#include "runtime/msg_trans.h"
#include "memory/memctx.h"

#include <cstdlib>

#include "runtime/config.h"

namespace {

// One translation. Both members point at string literals, which live for the whole run, so
// get_xmsg can hand out zh without a copy and nobody has to free it.
struct XMsgPair {
    // The lookup key, with its spaces, punctuation and line ends: "ok.\r\n", " ok\r\n" and
    // "ok\r\n" are three separate entries. A text changed at its place of use must be changed here
    // too, or the lookup misses and the English text is shown.
    const char* en;
    // Where the text is a printf format, zh must hold the same conversions as en, in the same
    // order and of the same types, because the arguments passed are those of the English text. A
    // %ld that became %d here would misread its argument. The words and line ends around the
    // conversions may differ from the English.
    const char* zh;
};

// The order of the pairs does not matter for finding them, since lookups go through the hash
// table. If the same English text were entered twice, the later pair would win, because
// init_xmsg_htab puts each new entry at the head of its chain. A format is entered unexpanded, so
// it has to be looked up before its arguments are filled in: "port %d not active\r\n" is found,
// "port 5 not active\r\n" is not.
const XMsgPair xmsg_info[] = {
    {"Please input full path name of program file.", "请输入程序文件的完整路径名。"},
    {"%s (Built:%s)\r\n", "%s (构建时间:%s)\r\n"},
    {"Start at: %04d-%02d-%02d %02d:%02d:%02d\r\n", "启动时间: %04d-%02d-%02d %02d:%02d:%02d\r\n"},
    {"Start database process PID=%d,output redirects to file stdout.txt.\n", "启动数据库进程 PID=%d,输出重定向到文件stdout.txt。\n"},
    {"database server PID=%d\r\n", "数据库服务进程ID %d\r\n"},
    {"Another instance is running.\r\n", "数据库实例已启动\r\n"},
    {"Another instance is running.", "数据库实例已启动\r\n"},
    {"Open file cluster.ini failed.\r\n", "无集群配置，单机模式启动\r\n"},
    {"init data buffer...", "初始化数据缓存区..."},
    {"open all tablespaces...", "打开所有表空间..."},
    {"Load all local stores...", "装载本地存储信息..."},
    {"Load all gstores...", "装载全局存储信息..."},
    {"ok.\r\n", "完成\r\n"},
    {"failed.\r\n", "失败\r\n"},
    {"Mount all gstore...", "挂载所有全局存储信息..."},
    {"Open all system tables...", "打开所有系统表..."},
    {"Open all system views...", "打开所有系统视图..."},
    {"Load all jobs...", "装载所有作业..."},
    {"All service started.\r\n", "所有服务已启动完成\r\n"},
    {"Listening at port %d \r\n", "数据服务监听端口 %d \r\n"},
    {"Open Service Control Manager DBInfo Failure !\n", "打开服务控制管理器DBInfo失败!\n"},
    {"Creating Service .... ", "正在创建服务.... "},
    {"Failure !\n", "失败!\n"},
    {"already Exists !\n", "已存在!\n"},
    {"Opening Service .... Failure !\n", "正在打开服务.... 失败!\n"},
    {"Success !\n", "成功!\n"},
    {"Starting Service .... ", "正在启动服务.... "},
    {"already Running !\n", "已在运行!\n"},
    {"Pending ... ", "等待中... "},
    {"Open SCM Failure !\r\n", "打开服务控制管理器失败!\r\n"},
    {"Access is Denied !\r\n", "拒绝访问!\r\n"},
    {"Opening Service .....\r\n", "正在打开服务.....\r\n"},
    {"Service no Exists !\r\n", "服务不存在!\r\n"},
    {"Open Service Failure !\r\n", "打开服务失败!\r\n"},
    {"\r\nService already Running\r\n", "\r\n服务已在运行\r\n"},
    {"Failure!\r\n", "失败!\r\n"},
    {"Success !\r\n", "成功!\r\n"},
    {"Opening SCM ......... ", "正在打开服务控制管理器......... "},
    {"Failuer ... Access is Denied !\n", "失败... 拒绝访问!\n"},
    {"no exists !\n", "不存在!\n"},
    {"Stopping Service .... ", "正在停止服务.... "},
    {"already stopped !\n", "已停止!\n"},
    {"Query Failure !\n", "查询失败!\n"},
    {"Removing Service .... ", "正在删除服务.... "},
    {"Opening Service ..... ", "正在打开服务..... "},
    {"no Exists !\n", "不存在!\n"},
    {"already Stopped !\n", "已停止!\n"},
    {"CreateThread in CmdStart Error !\n", "CmdStart中创建线程出错!\n"},
    {"Usage Show:\n", "用法:\n"},
    {"System exit signal recved(%d).\r\n", "\r\n已收到系统退出信号(%d)\r\n"},
    {"PID=%d Press any key continue...\r\n", "PID=%d 按任意键继续...\r\n"},
    {"ok\r\n", "完成\r\n"},
    {"\r\nSystem is doing cleanup,please wait a moment\r\n", "数据库正在关闭，请稍等...\r\n"},
    {"Closing net ...", "停止网络监听..."},
    {"done.\r\n", "已完成\r\n"},
    {"Shutting down job manager...", "关闭作业管理器..."},
    {"Stopping sessions...", "关闭所有会话..."},
    {"Waiting tasks finish...", "等待任务线程结束..."},
    {"Closing storages ...", "关闭本地存贮体系..."},
    {"System terminated.\r\n", "系统已关闭\r\n"},
    {"%s.%s(part:%d) built,index rows: %ld\r\n", "%s.%s(分区:%d)已创建,索引行数: %ld\r\n"},
    {"insert_btidx err_no=%d\r\n", "插入B树索引错误号=%d\r\n"},
    {"ERR_NO=%d\r\n", "错误号=%d\r\n"},
    {"Btree order error: btlet=%d,blk_no=%d,row_no=%d\r\n", "B树顺序错误: btlet=%d,块号=%d,行号=%d\r\n"},
    {"irow_len = 0,gsto_no:%d,sto_no:%d,blk_no:%d,row_no:%d\r\n", "索引行长度为0,全局存储:%d,存储:%d,块号:%d,行号:%d\r\n"},
    {"irow_len not match(%d,%d),gsto_no:%d,sto_no:%d,blk_no:%d,row_no:%d\r\n", "索引行长度不匹配(%d,%d),全局存储:%d,存储:%d,块号:%d,行号:%d\r\n"},
    {"row_size(%d) error.", "行长度(%d)错误。"},
    {"BtIdx belet area cross:%d\r\n", "B树索引片区域交叉:%d\r\n"},
    {"operator: [%s] %s %s => %s error.", "运算符: [%s] %s %s => %s 错误。"},
    {"operator: %s %s [%s] => %s error.\r\n", "运算符: %s %s [%s] => %s 错误。\r\n"},
    {"operator: %s %s %s => [%s] error.\r\n", "运算符: %s %s %s => [%s] 错误。\r\n"},
    {"Create system database...", "首次启动，初始化系统库..."},
    {"do second merge idxlets\r\n", "执行索引片二次合并\r\n"},
    {"MsgErr(%d) \r\n", "消息错误(%d) \r\n"},
    {"Accept node %d gate %d\r\n", "接受节点%d端口%d\r\n"},
    {"port %d not active\r\n", "端口%d未激活\r\n"},
    {"Connect node %d gate %d ok\r\n", "连接节点%d端口%d成功\r\n"},
    {"Connect node %d gate %d rejected\r\n", "连接节点%d端口%d被拒绝\r\n"},
    {"Connecting node %d ...\r\n", "正在连接节点%d ...\r\n"},
    {"Connecting node %d ok.\r\n", "连接节点%d成功。\r\n"},
    {"Connecting node %d err.goto reconnect\r\n", "连接节点%d出错,重新连接\r\n"},
    {"\rHandshake ok\r\n", "\r握手成功\r\n"},
    {"\rHandshake ok,%d nodes detected                            \r\n", "\r握手成功,检测到%d个节点                            \r\n"},
    {"\rHandshake ok                                               \r\n", "\r握手成功                                               \r\n"},
    {"Poll cluster configs....", "查询集群配置...."},
    {" ok\r\n", " 完成\r\n"},
    {"Join cluster ok.\r\n", "加入集群成功。\r\n"},
    {"Node %d deaded.\r\n", "节点%d已失效。\r\n"},
    {"Switch master from node %d to node %d.\r\n", "主节点从节点%d切换到节点%d。\r\n"},
    {"On node(%d) dead done.", "节点(%d)失效处理完成。"},
    {"This machine cluster id is %d.\r\n", "本机集群节点号为%d。\r\n"},
    {"msg free err\r\n", "消息释放错误\r\n"},
    {"MsgSnErr(%d %d %d %d %d)\r\n", "消息序号错误(%d %d %d %d %d)\r\n"},
    {"Resend:%s \r\n", "重发:%s \r\n"},
    {"Discard:%s \r\n", "丢弃:%s \r\n"},
    {"lmsg_buff_max:%s \r\n", "长消息缓存最大值:%s \r\n"},
    {"smsg_buff_max:%s \r\n", "短消息缓存最大值:%s \r\n"},
    {"\rHandshark ok\r\n", "\r握手成功\r\n"},
    {"\rHandshark ok,%d nodes detected                       \r\n", "\r握手成功,检测到%d个节点                       \r\n"},
    {"Tcp listen error\r\n", "TCP侦听错误\r\n"},
    {"Disconnect from %s.\r\n", "与%s断开连接。\r\n"},
    {"Oracle exec %s failure!\n", "Oracle执行%s失败!\n"},
    {"Logined remote oracle database:%s failure!\r\n", "登录远程Oracle数据库:%s失败!\r\n"},
    {"Retry build index %s.%s\r\n", "重新创建索引%s.%s\r\n"},
    {"Retry build index partition %s.%s.%s\r\n", "重新创建索引分区%s.%s.%s\r\n"},
    {"create_link_mem no parent.\r\n", "创建链式内存时未指定上级内存。\r\n"},
    {"Repairing database from backup xlog \r\n", "正在从备份日志修复数据库 \r\n"},
    {"Repairing database from backup xlog err \r\n", "从备份日志修复数据库出错 \r\n"},
    {"Node %d joined.\r\n", "节点%d已加入。\r\n"},
    {"optimize mode error!!!", "优化模式错误!!!"},
    {"RPC_TEST Send 1000M Data\r\n ", "RPC测试发送1000M数据\r\n "},
    {"use time:%dms\r\n", "用时:%d毫秒\r\n"},
    {"syc_err(%d) \r\n", "同步错误(%d) \r\n"},
    {"gstore(%d copy:%d nid:%d sto:%d) not match\r\n", "全局存储(%d 副本:%d 节点:%d 存储:%d)不匹配\r\n"},
    {"gstore %d state error(state:%d  n1:%d  n2:%d  n3:%d)\r\n", "全局存储%d状态错误(状态:%d  n1:%d  n2:%d  n3:%d)\r\n"},
    {"gsto_no not match!!!\r\n", "全局存储号不匹配!!!\r\n"},
    {"sync append gstore own=%d,want=%d\r\n", "同步追加全局存储 拥有=%d,需要=%d\r\n"},
    {"Test vfile read \r\n", "测试虚拟文件读 \r\n"},
    {"Test vfile write \r\n", "测试虚拟文件写 \r\n"},
    {"Test vfile ok.", "测试虚拟文件完成。"},
    {"task thd %d exit\r\n", "任务线程%d退出\r\n"},
    {"Clear dead rtrans(nid=%d trans_id=%ld)\r\n", "清除失效远程事务(节点=%d 事务号=%ld)\r\n"},
    {"Cancel sync wait(trans_id=%ld)\r\n", "取消同步等待(事务号=%ld)\r\n"},
    {"Not Supported type:%d\r\n", "不支持的类型:%d\r\n"},
    {"Repairing database\r\n", "上次非正常关闭，开始修复数据库\r\n"},
    {"Rollforward repairing...", "前滚修复..."},
    {"%d transaction will be rollbacked.\r\n", "%d 个事务即将被回滚\r\n"},
    {"Rollback repairing...", "回滚修复..."},
    {"task queue depth %d,expand thd \r\n", "当前任务队列深度 %d，扩展任务线程 \r\n"},
    {"CPU info:\r\n", "CPU 信息:\r\n"},
    {"Resource limit:\r\n", "资源限制:\r\n"},
    {"Press any key skip rollback repairing %02d \r", "%02d 秒后执行回滚，按任意键跳过 \r"},
    {"\r\nskip rollback repairing \r\n", "\r\n已跳过回滚，事务一致性可能被破坏 \r\n"},
    {"skip rollback repairing \r\n", "已跳过回滚，事务一致性可能被破坏 \r\n"},
    {"prepare system backup,close other db connection", "准备系统备份,关闭其他数据库连接"},
    {"create new backup file,start backing up entire system", "创建新备份文件,开始备份整个系统"},
    {"open backup file,start backing up system increment data", "打开备份文件,开始备份系统增量数据"},
    {"create new backup file,start backing up system increment data", "创建新备份文件,开始备份系统增量数据"},
    {"backup system finish", "系统备份完成"},
    {"backup file %s holds the system backup of %s, not the last one (%s): an increment appended to it would lack "
     "the changes between them",
     "备份文件%s中是%s的系统备份,不是最近一次(%s):追加到其后的增量备份将缺少两次备份之间的变更"},
    {"restore file %s success", "还原文件%s成功"},
    {"backup file %s success", "备份文件%s成功"},
    {"restore system success,system will be shutdown", "系统还原成功,系统即将关闭"},
    {"backup table %s data rows %ld success", "备份表%s数据%ld行成功"},
    {"restore table %s data rows %ld success", "还原表%s数据%ld行成功"},
    {"restore table %s failed,%s", "还原表%s失败,%s"},
    {"import %ld rows stored, %ld rows refused", "导入%ld行,拒绝%ld行"},
    {"row %ld refused: %s", "第%ld行被拒绝:%s"},
    {"tablespace %s marked media error", "表空间%s被标记为介质错误"},
    {"open data space failed", "打开数据表空间失败"},
    {"open temporary space failed", "打开临时表空间失败"},
    {"open undo data space failed", "打开回滚表空间失败"},
    {"open tablespace(%s) file(%s) failed", "打开表空间(%s)文件(%s)失败"},
    {"Perform control file checksum...", "执行控制文件校验..."},
    {"do control file crc-check failed, it's recommended to get valid information from CTL.BAK file", "控制文件CRC校验失败,建议从CTL.BAK文件获取有效信息"},
    {"database control file is found to be missing", "数据库控制文件丢失"},
    {"type length error", "类型长度错误"},
    {"actual parameter number greater than header parameter number", "实际接收参数个数大于头部参数个数"},
    {"unsupported batch processing type", "不支持此批处理类型"},
    {"the number of parameter groups is too large", "参数组数量太大"},
    {"too many parameter", "参数个数太多"},
    {"invalid connect", "连接无效"},
    {"send message error or client connect close", "发送数据错误或客户端连接已断开"},
    {"stream import error", "网络流导入数据错误"},
    {"%s initial password: %s\r\n", "%s初始口令: %s\r\n"},
    {"Unsupported %s protocol for %s crypto SSL implementation, Skipped", "%s协议不被%s加密SSL实现支持,已跳过"},
    {"Init %s protocol context failed", "初始化%s协议上下文失败"},
    {"Load %s protocol CA certificate chian file(%s) failed", "加载%s协议CA证书链文件(%s)失败"},
    {"Load %s protocol CA certificate revocation list chain file(%s) failed", "加载%s协议CA证书吊销列表链文件(%s)失败"},
    {"Enable %s protocol CA certificate revocation list check failed", "启用%s协议CA证书吊销列表检查失败"},
    {"Load %s protocol database certificate file(%s) failed", "加载%s协议数据库证书文件(%s)失败"},
    {"Load %s protocol database key file(%s) failed", "加载%s协议数据库密钥文件(%s)失败"},
    {"Failed to load some encryption functions. Check EVENT.LOG for more information.\r\n", "加载部分加密函数失败，查看EVENT.LOG获取更多信息"},
};

// A chain node of the hash table, one for each pair. Keeping the link and the hash here lets
// xmsg_info stay a constant array.
struct XMsgEntry {
    // The next entry of the same bucket; null ends the chain.
    XMsgEntry* next;
    // The full xmsg_hash value of pair->en, not the bucket number, so that a lookup can pass over
    // most other texts of the bucket without comparing strings. It may be negative.
    int32_t hash;
    // Points into xmsg_info and is not owned by the entry.
    const XMsgPair* pair;
};

// Must stay a power of two: the bucket is picked with the mask XMSG_BUCKETS - 1, which would leave
// some buckets unreachable for another size.
enum { XMSG_BUCKETS = 1024 };

// Built once before any other thread exists; read-only afterwards.
XMsgEntry** XMsgHashTab;

}  // namespace

// Hashes the bytes up to the terminating zero; text must not be null, and an empty text gives 0.
// The result lies in -1048582..1048582. For "ok\r\n" h runs through 111, 4192, 155117 and 5739339,
// and the remainder is 496424, which falls in bucket 496424 & 1023 = 808.
int32_t xmsg_hash(const char* text) {
    // Unsigned, so that the multiplication wraps at 32 bits; overflow of a signed value would be
    // undefined.
    uint32_t h = 0;
    // The cast through int8_t makes bytes from 0x80 up sign-extend whether plain char is signed or
    // not: 0xE4 enters as 0xFFFFFFE4. The hash is therefore the same on every platform.
    for (const char* p = text; *p; p++) h = (h * 37u) ^ (uint32_t)(int32_t)(int8_t)*p;
    // The remainder is taken of the signed value and keeps its sign, so h values from 0x80000000
    // up give a result that is zero or negative. Users of the hash cast it to unsigned before
    // masking.
    return (int32_t)h % 1048583;
}

// Builds the table from xmsg_info by hashing each English text and linking one entry for it. Until
// this has run, get_xmsg returns its argument untranslated. There is no lock here: XMsgHashTab is
// set before the entries are linked, so a lookup running at the same time could miss texts.
void init_xmsg_htab() {
    // A repeated call does nothing, so the pairs are not entered twice.
    if (XMsgHashTab) return;
    // calloc makes all the bucket heads null, which is what ends the chains of the first entries
    // and marks the empty buckets.
    XMsgHashTab = (XMsgEntry**)mem_checked(calloc(XMSG_BUCKETS, sizeof(XMsgEntry*)));
    // The reference matters: e->pair keeps the address of p, which must be the array element and
    // not a copy that ends with the loop step.
    for (const XMsgPair& p : xmsg_info) {
        // malloc leaves the memory unset, so hash, pair and next are all assigned before the entry
        // is linked in.
        XMsgEntry* e = (XMsgEntry*)mem_checked(malloc(sizeof(XMsgEntry)));
        e->hash = xmsg_hash(p.en);
        e->pair = &p;
        // The cast and mask turn a negative hash into a valid index as well: -1 gives 1023.
        XMsgEntry** b = &XMsgHashTab[(uint32_t)e->hash & (XMSG_BUCKETS - 1)];
        e->next = *b;
        *b = e;
    }
}

// Compares two zero-terminated texts with the ASCII letters a to z folded to capitals. No locale
// is involved, and the bytes of multi-byte characters are compared as they are.
static bool same_ci(const char* a, const char* b) {
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        // Tested before the end check, so texts of different length part here: for "ab" and "abc"
        // the zero meets 'C'. Neither text is read past its terminator.
        if (x != y) return false;
        if (!x) return true;
    }
}

// Returns the Chinese form of text, or text itself when there is none, so a caller can use the
// result without testing for a miss. The result is either the caller's own pointer or a constant
// of the table; it must not be freed, and in the first case it lives only as long as the caller's
// text.
const char* get_xmsg(const char* text, bool force) {
    // force asks for the translation even when is_zh is off. A null text comes back as null, and
    // before the table is built the English text is returned.
    if ((!is_zh && !force) || !text || !XMsgHashTab) return text;
    int32_t h = xmsg_hash(text);
    // Must pick the bucket exactly as init_xmsg_htab does. Different hashes share a bucket, so the
    // stored hash is compared first and the strings only when it is equal; equal hashes alone do
    // not prove equal texts.
    for (XMsgEntry* e = XMsgHashTab[(uint32_t)h & (XMSG_BUCKETS - 1)]; e; e = e->next)
        if (e->hash == h && same_ci(e->pair->en, text)) return e->pair->zh;
    // No entry matched: the English text is used as it stands.
    return text;
}

// The number of pairs, taken from the array's size at compile time; it does not depend on
// init_xmsg_htab having run and follows when pairs are added.
int32_t xmsg_count() { return (int32_t)(sizeof(xmsg_info) / sizeof(xmsg_info[0])); }
