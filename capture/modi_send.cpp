// Change senders: DDL text items and the transaction controls.
//
// Every sender holds modi_send_lock for reading while it builds and posts
// one item or one set of controls; a joining log node takes it for writing
// to stop them all (writer preference: a waiting writer blocks new readers).
// The log-node list of a transaction (modify_stubs) and its acknowledgement
// counters change only under the transaction's operation lock, which is
// never held while posting: on one node the post runs the receiver, and its
// acknowledgement, in the posting thread.
#include "capture/modi.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "catalog/cache.h"
#include "charset/charset.h"
#include "catalog/cscan.h"
#include "catalog/table.h"
#include "runtime/config.h"
#include "storage/row.h"
#include "types/binary/binary.h"
#include "types/binary/lob_store.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/numeric/decimal.h"
#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "types/string/strconv.h"

// Only the first modi_node_num entries are scanned. An entry's position matters as well as its
// content, because route_row_item picks nodes for a partition by index. With a count of 0 every
// sender returns early.
ModiSrv modi_srv_tab[MODI_SRV_MAX];
int32_t modi_node_num;

namespace {

pthread_rwlock_t modi_send_lock;
// Set once the lock has been initialised, so that a repeated init_modi_sender destroys the old
// lock before making a new one.
bool send_lock_ready;

// Scoped read hold on modi_send_lock. It polls instead of blocking so that a long wait shows in
// the trace: at once on the first failure, then every 200 tries of 10 ms, about every 2 seconds. A
// thread must not nest two of these: with a writer waiting in between, the inner one would poll
// forever while the outer one keeps the writer out.
struct SendLock {
    explicit SendLock(const char* who, int action = -1) {
        int tries = 0;
        while (pthread_rwlock_tryrdlock(&modi_send_lock) != 0) {
            if (tries % 200 == 0) {
                if (action >= 0)
                    reg_sys_trace("MODI", "%s %d relock", who, action);
                else
                    reg_sys_trace("MODI", "%s relock", who);
            }
            tries++;
            usleep(10000);
        }
    }
    ~SendLock() { pthread_rwlock_unlock(&modi_send_lock); }
};

// Node ids count from 1 while clu_nodes is indexed from 0, so id 0 and ids above max_node_num are
// refused before the lookup.
bool node_alive(uint16_t n) {
    return n >= 1 && (int)n <= max_node_num && clu_nodes && clu_nodes[n - 1].state == NODE_ALIVE;
}

bool srv_usable(const ModiSrv& s) { return s.active && s.node != 0 && node_alive(s.node); }

// Items and controls of one transaction all get the same gate, since it depends only on the low 32
// bits of the id: id 10 with 4 gates gives gate 2. An unset gate count works as one gate.
int gate_of(uint64_t tid) {
    int gates = msg_gate_num > 0 ? msg_gate_num : 1;
    return (int)((uint32_t)tid % (uint32_t)gates);
}

// Duplicates every buffer of a chain, head.len bytes from data() each, in the same order and on
// the same gates. The tail pointer addresses the link still to be filled, so the first buffer
// needs no special case and a null chain gives null.
MsgBuff* copy_chain(MsgBuff* m) {
    MsgBuff* first = nullptr;
    MsgBuff** tail = &first;
    for (MsgBuff* b = m; b; b = b->next) {
        MsgBuff* c = alloc_udp_lbuff(b->gate);
        memcpy(c->data(), b->data(), b->head.len);
        *tail = c;
        tail = &c->next;
    }
    return first;
}

// A text item goes to every usable log node: copies to the later entries
// first, the item itself to entry 0 last.
void route_text_item(TransCtl* ctl, MsgBuff* item) {
    // If entry 0 is down and entries 1 and 2 are up, first becomes 1, entry 2 gets a copy and
    // entry 1 gets the item. The original goes last because copies can be taken only while it has
    // not been posted.
    int first = -1;
    for (int i = 0; i < modi_node_num; i++) {
        if (!srv_usable(modi_srv_tab[i])) continue;
        if (first < 0) {
            first = i;
            continue;
        }
        // The stub comes before the post, so the node is already on the transaction's list, and
        // will get its controls, by the time it can see the item.
        create_modify_stub(ctl, modi_srv_tab[i].node);
        udp_post_msg(modi_srv_tab[i].node, copy_chain(item));
    }
    if (first < 0) {
        free_udp_buff(item);  // no log node: the change is not captured
        return;
    }
    create_modify_stub(ctl, modi_srv_tab[first].node);
    udp_post_msg(modi_srv_tab[first].node, item);
}

// head.len counts the MsgModiDat header too; this is the payload alone, the figure to compare with
// msg_data_size.
uint32_t data_held(MsgBuff* b) { return b->head.len - (uint32_t)sizeof(MsgModiDat); }

// Continues an item in a new buffer. The header is repeated there, so each buffer names its
// transaction and object by itself. data_cnt is cleared before the header is copied, which leaves
// it 0 in every buffer but the last, where modi_close_item fills it in. The caller must keep its
// own pointer to the first buffer, because cur moves on.
void chain_next(MsgBuff*& cur) {
    MsgBuff* nb = alloc_udp_lbuff(cur->gate);
    ((MsgModiDat*)cur->data())->data_cnt = 0;
    memcpy(nb->data(), cur->data(), sizeof(MsgModiDat));
    nb->head.len = sizeof(MsgModiDat);
    cur->next = nb;
    cur = nb;
}

void put_u16(MsgBuff*& cur, uint16_t v) { modi_put_fixed(cur, &v, 2); }
void put_u32(MsgBuff*& cur, uint32_t v) { modi_put_fixed(cur, &v, 4); }

// Names and texts travel in the character set of the session's database;
// null when that is UTF-8 (or unknown), so nothing is converted.
const CharSet* item_charset() {
    Thd* t = curr_thd();
    const CharSet* cs = t && t->dbc ? t->dbc->db_charset : nullptr;
    if (!cs || same_encoding(cs, &lm_charset_utf8_general_ci)) return nullptr;
    return cs;
}

// A text in the item's character set, in the current memory context: from
// UTF-8 (catalogue names) or from the set given.
char* to_item_cs(const char* s, const CharSet* from = &lm_charset_utf8_general_ci) {
    if (!s) s = "";
    const CharSet* to = item_charset();
    size_t n = strlen(s);
    // Even an unconverted text is copied, so the result does not alias the input.
    if (!to || n == 0 || (from && same_encoding(from, to))) return mc_strdup(curr_mem(), s);
    // The bound keeps the length within the int that strconv takes.
    if (n > 0x10000000) lm_raise(3, 569);
    int out = 0;
    return strconv(curr_mem(), from ? from : &lm_charset_utf8_general_ci, to, s, (int)n, &out);
}

}  // namespace

// Returns once all senders have left their SendLock scopes; until modi_send_unlock no new item or
// control can be built or posted.
void modi_send_wrlock() {
    pthread_rwlock_wrlock(&modi_send_lock);
}

void modi_send_unlock() { pthread_rwlock_unlock(&modi_send_lock); }

// Probes by taking and dropping a read hold, so the answer is only a snapshot. It is also true
// while a writer is merely waiting, because waiting writers turn new readers away.
bool modi_send_lock_busy() {
    if (pthread_rwlock_tryrdlock(&modi_send_lock) != 0) return true;
    pthread_rwlock_unlock(&modi_send_lock);
    return false;
}

// A thread without a Thd is captured as normal. Work inside a trigger is suppressed only when
// trigger_modify_log_level is 0; the session's own switch applies at any depth.
bool modi_capture_suppressed() {
    Thd* t = curr_thd();
    if (!t) return false;
    if (t->trig_depth > 0 && trigger_modify_log_level == 0) return true;
    return t->dbc && t->dbc->disable_binlog;
}

void init_modi_sender() {
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
    // The nonrecursive kind is needed: glibc treats plain PTHREAD_RWLOCK_PREFER_WRITER_NP as
    // reader preference, and a steady flow of senders could then starve a joining node.
    pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    // Destroying a held lock is undefined, so a repeated initialisation must run while no sender
    // or writer is active.
    if (send_lock_ready) pthread_rwlock_destroy(&modi_send_lock);
    pthread_rwlock_init(&modi_send_lock, &a);
    pthread_rwlockattr_destroy(&a);
    send_lock_ready = true;
}

// Records that a node has received something of this transaction, at most once per node;
// send_modify_ctls later walks this list. Search and insertion share one hold of the operation
// lock, otherwise two threads could both miss the node and add it twice, and it would get each
// control twice.
void create_modify_stub(TransCtl* ctl, uint16_t node) {
    pthread_mutex_lock(trans_op_mutex(ctl));
    for (RStub* s = (RStub*)ctl->modify_stubs; s; s = s->next) {
        if (s->node == node) {
            pthread_mutex_unlock(trans_op_mutex(ctl));
            return;
        }
    }
    RStub* s = take_rstub();
    s->node = node;
    s->next = (RStub*)ctl->modify_stubs;
    ctl->modify_stubs = s;
    pthread_mutex_unlock(trans_op_mutex(ctl));
}

MsgBuff* modi_new_item(int action, int db_id, int obj_id, int parti, TransCtl* ctl) {
    MsgBuff* m = alloc_udp_lbuff(gate_of(ctl ? ctl->l_tid : 0));
    MsgModiDat* d = (MsgModiDat*)m->data();
    memset(d, 0, sizeof *d);
    m->head.kind = MSG_MODI_DAT;
    m->head.src = (uint16_t)my_node_id;
    m->head.len = sizeof(MsgModiDat);
    d->action = (uint8_t)action;
    d->parti_no = (uint8_t)parti;
    d->db_id = db_id;
    d->obj_id = obj_id;
    if (ctl) {
        d->tran_id = ctl->l_tid;
        d->sp_no = ctl->savepoint_level;
        d->cmd_no = (int32_t)ctl->curr_cid;
        d->row_cnt = ctl->modify_count;
    }
    d->deliver_time = sys_time_us;
    return m;
}

// Appends bytes that may be split over buffers. With msg_data_size 1000 and 990 bytes held, 25
// bytes go as 10 here and 15 in a new buffer. A buffer filled exactly is not followed by an empty
// one; the next append chains it.
void modi_put_bytes(MsgBuff*& cur, const void* p, uint32_t n) {
    const uint8_t* s = (const uint8_t*)p;
    while (n > 0) {
        uint32_t room = (uint32_t)msg_data_size - data_held(cur);
        if (room == 0) {
            chain_next(cur);
            continue;
        }
        uint32_t k = n < room ? n : room;
        memcpy(cur->data() + cur->head.len, s, k);
        cur->head.len += k;
        s += k;
        n -= k;
    }
}

// Appends a value that must lie whole in one buffer: with 3 bytes free, a 4-byte value opens a new
// buffer and the 3 bytes stay unused, not counted in head.len. n must not exceed msg_data_size, as
// only one new buffer is tried.
void modi_put_fixed(MsgBuff*& cur, const void* p, uint32_t n) {
    if ((uint32_t)msg_data_size - data_held(cur) < n) chain_next(cur);
    memcpy(cur->data() + cur->head.len, p, n);
    cur->head.len += n;
}

// Must be given the last buffer of the chain, after everything has been appended; its non-zero
// data_cnt sets it apart from the earlier ones.
void modi_close_item(MsgBuff* last) { ((MsgModiDat*)last->data())->data_cnt = data_held(last); }

char* modi_schema_prefix(const char* schema) {
    if (!schema) return mc_strdup(curr_mem(), "");
    // The name is quoted so that no name can end the statement or add one.
    size_t n = strlen(schema);
    if (n > 0x10000000) lm_raise(3, 569);
    // Room for the worst case, where every character is a quote and is doubled, plus the 15
    // characters before the name, the 2 after it and the terminator. The name a"b becomes SET
    // SCHEMA TO "a""b"; in the output.
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)(2 * n + 32));
    char* o = out;
    o += sprintf(o, "SET SCHEMA TO \"");
    for (size_t i = 0; i < n; i++) {
        if (schema[i] == '"') *o++ = '"';
        *o++ = schema[i];
    }
    strcpy(o, "\";");
    return out;
}

// Sends one statement as a text item: a 4-byte length, the schema prefix and statement under that
// one length, then a 2-byte length and the metadata. force skips only the check that the database
// or schema is registered; a missing log node, suppression and a missing transaction still apply.
void modi_send_ddl(int action, int db_id, int schema_id, int, int obj_id, const char* sql, const Table* table,
                   bool force) {
    if (modi_node_num == 0) return;
    // While the session suppresses capture a statement about a table still
    // carries the table's metadata, without its text; others are not sent.
    if (modi_capture_suppressed()) {
        if (!table) return;
        sql = "load meta";
    }
    bool reg = force || cache_get_db_reg_modify(db_id) != 0 || cache_get_schema_reg_modify(db_id, schema_id) != 0;
    if (!reg) return;
    TransCtl* ctl = curr_trans();
    if (!ctl) return;
    char* schema = cache_get_schema_name(db_id, schema_id);
    // Quoting is done before conversion, while the name is UTF-8, where the byte of a double quote
    // cannot be part of a longer character. In some other character sets it would have to be
    // searched for by character.
    char* prefix = to_item_cs(modi_schema_prefix(schema));
    // The statement is in the client's character set.
    Thd* thd = curr_thd();
    const char* text = to_item_cs(sql, thd && thd->dbc ? thd->dbc->client_charset : nullptr);
    char* tname = table ? to_item_cs(table->head.name) : nullptr;
    char** fnames = table && table->field_num > 0
                        ? (char**)mc_alloc(curr_mem(), (uint32_t)(sizeof(char*) * (size_t)table->field_num))
                        : nullptr;
    // All names are converted before the lock is taken, so a joining node waits only for building
    // and posting.
    for (int i = 0; table && i < table->field_num; i++) fnames[i] = to_item_cs(table->fields[i].name);
    SendLock lock("modi_send_ddl");
    MsgBuff* first = nullptr;
    try {
        first = modi_new_item(action, db_id, obj_id, 0, ctl);
        MsgBuff* cur = first;
        size_t pl = strlen(prefix), sl = strlen(text);
        // The combined length has to fit the 4-byte field written next.
        if (pl + sl > 0xFFFFFFF0u) lm_raise(3, 569);
        put_u32(cur, (uint32_t)(pl + sl));
        modi_put_bytes(cur, prefix, (uint32_t)pl);
        modi_put_bytes(cur, text, (uint32_t)sl);
        if (table) {
            // db, schema, table object id, name, then each column by number.
            uint64_t blen = 12 + 2 + strlen(tname) + 2;
            // The body length precedes the body, so it is worked out first and must match the
            // writes below exactly. Each column costs 2 bytes for its number, 2 for its name
            // length, and the name. Table t1 with columns id and name gives 12 + 2 + 2 + 2 + 6 + 8
            // = 32.
            for (int i = 0; i < table->field_num; i++) blen += 4 + strlen(fnames[i]);
            if (blen > 0xFFFF) lm_raise(3, 569);
            put_u16(cur, (uint16_t)blen);
            int32_t ids[3] = {db_id, schema_id, table->head.obj_id};
            // The ids go through modi_put_bytes and can be split between two buffers, unlike the
            // counts and lengths, which stay whole.
            modi_put_bytes(cur, ids, 12);
            put_u16(cur, (uint16_t)strlen(tname));
            modi_put_bytes(cur, tname, (uint32_t)strlen(tname));
            put_u16(cur, (uint16_t)table->field_num);
            for (int i = 0; i < table->field_num; i++) {
                const char* fn = fnames[i];
                put_u16(cur, (uint16_t)i);
                put_u16(cur, (uint16_t)strlen(fn));
                modi_put_bytes(cur, fn, (uint32_t)strlen(fn));
            }
        } else {
            // Without a table the body is just the database and schema ids, 8 bytes.
            put_u16(cur, 8);
            int32_t ids[2] = {db_id, schema_id};
            modi_put_bytes(cur, ids, 8);
        }
        modi_close_item(cur);
        MsgBuff* item = first;
        // Ownership passes to the routing here. Cleared beforehand, first cannot make the catch
        // block free a buffer that has already been posted.
        first = nullptr;
        route_text_item(ctl, item);
    } catch (...) {
        reg_sys_trace("MODI", "modi_send_ddl ex");
        if (first) free_udp_buff(first);
        throw;
    }
}

// Sends one control to each live node on the transaction's list. Only a commit awaits
// acknowledgements: it marks each stub and counts it in modify_sent, while other actions leave
// both counters at 0.
void send_modify_ctls(TransCtl* ctl, int action, int value) {
    // Read once, so all nodes receive the same time for this control.
    int64_t now = sys_time_us;
    SendLock lock("send_modify_ctls", action);
    try {
        // Count every awaited acknowledgement before the first post: an
        // acknowledgement may arrive before the post returns.
        uint16_t nodes[8];
        int n = 0;
        pthread_mutex_lock(trans_op_mutex(ctl));
        ctl->modify_sent = ctl->modify_done = 0;
        for (RStub* s = (RStub*)ctl->modify_stubs; s; s = s->next) {
            s->state = 0;
            // A node that is down keeps state 0 and is not counted, since its acknowledgement
            // would not come.
            if (!node_alive(s->node) || n == 8) continue;
            if (action == MODI_CTL_COMMIT) {
                s->state = 1;
                ctl->modify_sent++;
            }
            // The ids are copied out so that posting needs neither the list nor its lock; an
            // acknowledgement handled in this thread can then take that lock.
            nodes[n++] = s->node;
        }
        pthread_mutex_unlock(trans_op_mutex(ctl));
        for (int i = 0; i < n; i++) {
            MsgBuff* m = alloc_udp_lbuff(gate_of(ctl->l_tid));
            MsgModiCtl* c = (MsgModiCtl*)m->data();
            memset(c, 0, sizeof *c);
            m->head.kind = MSG_MODI_CTL;
            m->head.src = (uint16_t)my_node_id;
            m->head.len = sizeof(MsgModiCtl);
            c->tran_id = ctl->l_tid;
            c->time = (uint64_t)now;
            c->action = (uint8_t)action;
            c->root_nid = (uint16_t)my_node_id;
            c->value = value;
            udp_post_msg(nodes[i], m);
        }
    } catch (...) {
        reg_sys_trace("MODI", "send_modify_ctls ex");
        throw;
    }
}

// ---- row items ------------------------------------------------------------------

namespace {


enum { CELL_ASSIGNED = 0x02 };  // flags2 of a new-row cell assigned by the update

// A row item goes to its partition's major and mirror log nodes; with one
// usable node, to that one.
void route_row_item(TransCtl* ctl, MsgBuff* item, int parti) {
    if (modi_node_num <= 0) {
        free_udp_buff(item);
        return;
    }
    // Partitions are spread by remainder and the mirror is the next entry, wrapping round: with 3
    // nodes, partition 5 has entry 2 as major and entry 0 as mirror. With one node both are the
    // same entry, and the node comparison below keeps the item from being sent twice.
    int i = parti % modi_node_num;
    const ModiSrv& major = modi_srv_tab[i];
    const ModiSrv& mirror = modi_srv_tab[(i + 1) % modi_node_num];
    bool ma = srv_usable(major), mi = srv_usable(mirror);
    if (ma && mi && major.node != mirror.node) {
        // Copied before the first post, because the item is no longer ours afterwards.
        MsgBuff* copy = copy_chain(item);
        create_modify_stub(ctl, major.node);
        create_modify_stub(ctl, mirror.node);
        udp_post_msg(major.node, item);
        udp_post_msg(mirror.node, copy);
        return;
    }
    // Only the major and mirror are considered; another live node does not stand in for them.
    const ModiSrv* to = ma ? &major : mi ? &mirror : nullptr;
    if (!to) {
        free_udp_buff(item);  // no usable log node: not captured
        return;
    }
    create_modify_stub(ctl, to->node);
    udp_post_msg(to->node, item);
}

// Row changes are dropped entirely under suppression, whereas modi_send_ddl still sends table
// metadata.
bool suppressed() { return modi_node_num == 0 || modi_capture_suppressed(); }

// A record may hold more cells than the table has fields; such a column, or one without a type, is
// reported as type 0 and not as a LOB.
int32_t col_type(const Table* t, int col) {
    return col < t->field_num && t->fields[col].type ? t->fields[col].type->type_id : 0;
}
bool col_lob(const Table* t, int col) {
    return col < t->field_num && t->fields[col].type && t->fields[col].type->is_lob;
}

LMVar* cell(Record* r, int col) {
    if (!r || col < 0 || col >= r->col_num) lm_raise(3, 71);
    return rec_cells(r) + col;
}

// Common start of all three row items: 16 bytes of ROWID kept whole in one buffer, then the length
// and text of the qualified table name.
void put_head(MsgBuff*& cur, Table* table, const ROWID& rowid) {
    modi_put_fixed(cur, &rowid, 16);
    char* name = get_full_name(table);
    size_t n = strlen(name);
    if (n > 0xFFFF) lm_raise(3, 569);
    put_u16(cur, (uint16_t)n);
    modi_put_bytes(cur, name, (uint32_t)n);
}

// The data length of a LOB cell: its descriptor's for a value held as one
// (in a LOB store or in memory), else the cell's own.
uint64_t lob_cell_len(const LMVar* v) {
    if (!(v->flags & VAR_DESC)) return v->len;
    const Blob* b = lob_of(const_cast<LMVar*>(v));
    return b ? b->length : 0;
}

// A LOB too large to capture travels as NULL; one EVENT.LOG line per
// statement, table and column says so, so that the loss is never silent.
void note_lob_dropped(const Table* t, int col) {
    struct Noted {
        uint64_t tid;
        uint32_t cid;
        int32_t obj;
        int32_t col;
    };
    // The last 16 notices of this thread, overwritten in turn. Once 16 others have pushed a notice
    // out, the same column may be logged again within its statement.
    static thread_local Noted seen[16];
    static thread_local int next;
    TransCtl* ctl = curr_trans();
    Noted k{ctl ? ctl->l_tid : 0, ctl ? ctl->curr_cid : 0, t->head.obj_id, col};
    for (const Noted& n : seen)
        if (n.tid == k.tid && n.cid == k.cid && n.obj == k.obj && n.col == k.col) return;
    seen[next++ % 16] = k;
    reg_sys_event("MODI", "", t->head.name ? t->head.name : "",
                  "change capture: a value of column %s of table %s is at or over max_allow_lob_len (%d MB) and is "
                  "captured as NULL",
                  col < t->field_num && t->fields[col].name ? t->fields[col].name : "?",
                  t->head.name ? t->head.name : "?", (int)max_allow_lob_len);
}

// Appends n cells, each as an optional column number, a type and a value. A null cols means
// columns 0 to n-1. With lob_ok false, as for key columns, a LOB is written like an ordinary
// value.
void put_cols(MsgBuff*& cur, Table* t, Record* r, const int32_t* cols, int n, bool with_no, bool lob_ok) {
    for (int i = 0; i < n; i++) {
        int col = cols ? cols[i] : i;
        if (lob_ok && col_lob(t, col)) {
            const LMVar* v = cell(r, col);
            // Must stay the same test as the first size check in modi_put_value, so that the
            // notice matches the NULL written there.
            if (!var_is_null(v) && lob_cell_len(v) + 3 >= (uint64_t)max_allow_lob_len * 1048576u)
                note_lob_dropped(t, col);
        }
        if (with_no) put_u16(cur, (uint16_t)col);
        put_u16(cur, (uint16_t)col_type(t, col));
        modi_put_value(cur, col_type(t, col), lob_ok && col_lob(t, col), cell(r, col));
    }
}

// Builds, routes and posts one row item; body appends the data part.
template <typename Body>
void send_row_item(const char* who, Table* table, int action, int parti, Body body) {
    TransCtl* ctl = curr_trans();
    if (!ctl) return;
    // Held until the item is routed, so a joining node cannot change the node table between
    // building and posting.
    SendLock lock(who);
    MsgBuff* first = nullptr;
    try {
        first = modi_new_item(action, table->head.db_id, table->head.obj_id, parti, ctl);
        MsgBuff* cur = first;
        // body moves cur along as buffers are chained, while first stays at the head for routing
        // or, if body raises, for freeing.
        body(cur);
        modi_close_item(cur);
        MsgBuff* item = first;
        first = nullptr;
        route_row_item(ctl, item, parti);
    } catch (...) {
        char ex[48];
        snprintf(ex, sizeof ex, "%s ex", who);
        reg_sys_trace("MODI", "%s", ex);
        if (first) free_udp_buff(first);
        throw;
    }
}

}  // namespace

// Folds bytes into a running hash; the multiplier in *a also carries over from call to call, so
// several key columns hash like one joined string. Bytes of 0x80 and above count as negative on
// every platform: 0xFF subtracts 1. Any change here moves existing keys to other partitions.
uint32_t modi_key_bytes_hash(uint32_t h, uint32_t* a, const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        h = h * *a + (uint32_t)(int32_t)(signed char)p[i];
        *a *= 378551u;
    }
    return h;
}

// Chooses the partition from the key columns alone, so changes to rows with equal keys meet in one
// partition; the ROWID plays no part. NULL and empty cells are skipped, and a table without key
// columns always gives partition 0. A hash of 130 with 8 partitions gives 2.
int key_hash(const Table* t, const ROWID&, Record* row) {
    uint32_t h = 0, a = 63689u;
    for (int k = 0; k < t->modify_key_num; k++) {
        int col = t->modify_key[k];
        if (!row || col < 0 || col >= row->col_num) continue;
        const LMVar* v = rec_cells(row) + col;
        if (var_is_null(v) || v->len == 0) continue;
        const uint8_t* p = (const uint8_t*)var_data(v);
        uint32_t n = v->len;
        int32_t type = col_type(t, col);
        // Trailing zero bytes are cut from numbers, down to 2 bytes at least, and from
        // fixed-length character cells, so that values differing only in that padding get the same
        // partition.
        if (type == TYPE_NUM) {
            while (n > 2 && p[n - 1] == 0) n--;
        } else if (type == TYPE_CHAR && col < t->field_num && !t->fields[col].varying) {
            while (n > 0 && p[n - 1] == 0) n--;
            if (n == 0) continue;
        }
        h = modi_key_bytes_hash(h, &a, p, n);
    }
    int parts = modify_log_parti_num > 0 ? modify_log_parti_num : 1;
    return (int)(h % (uint32_t)parts);
}

// Appends one value behind a 2-byte length, where 0 is reserved for NULL. Numbers travel as
// decimal text, other values as their stored bytes.
void modi_put_value(MsgBuff*& cur, int32_t type_id, bool is_lob, const LMVar* v) {
    if (var_is_null(v)) {
        put_u16(cur, 0);
        return;
    }
    if (is_lob) {
        // The limit is in megabytes and is checked with 3 bytes to spare: at 1 MB the longest
        // value sent is 1048572 bytes, since 1048573 + 3 reaches 1048576.
        uint64_t limit = (uint64_t)max_allow_lob_len * 1048576u;
        if (lob_cell_len(v) + 3 >= limit) {
            put_u16(cur, 0);  // too large to capture: sent as NULL
            return;
        }
        if (v->flags & VAR_DESC) {
            // A descriptor: the value is read whole, from its LOB store when
            // it is held there, as this transaction sees it.
            LMVar data{};
            uint64_t n = load_lob_data(lob_of(const_cast<LMVar*>(v)), &data);
            // Checked again on the length actually loaded, which is the one to be written; the
            // loaded data is released on this path too.
            if (n + 3 >= limit) {
                ReleaseVar(&data);
                put_u16(cur, 0);
                return;
            }
            // For a LOB the 2-byte field holds 4, the size of the real length that follows, so
            // values above 65535 bytes fit and an empty LOB still differs from NULL.
            put_u16(cur, 4);
            put_u32(cur, (uint32_t)n);
            if (n) modi_put_bytes(cur, var_data(&data), (uint32_t)n);
            ReleaseVar(&data);
            return;
        }
        put_u16(cur, 4);
        put_u32(cur, v->len);
        modi_put_bytes(cur, var_data(v), v->len);
        return;
    }
    if (type_id == TYPE_NUM) {
        char text[48];
        int n = numeric2str((const uint8_t*)var_data(v), (int)v->len, text);
        put_u16(cur, (uint16_t)n);
        modi_put_bytes(cur, text, (uint32_t)n);
        return;
    }
    if (v->len == 0) {
        // An empty value is sent as one zero byte, because length 0 would read as NULL.
        uint8_t zero = 0;
        put_u16(cur, 1);
        modi_put_bytes(cur, &zero, 1);
        return;
    }
    if (v->len > 0xFFFF) lm_raise(3, 569);  // a value longer than its length field
    put_u16(cur, (uint16_t)v->len);
    modi_put_bytes(cur, var_data(v), v->len);
}

// Returns schema.table in the item's character set, allocated in the current memory context. An
// unknown schema leaves the name with a leading dot.
char* get_full_name(const Table* t) {
    const char* schema = cache_get_schema_name(t->head.db_id, t->head.schema_id);
    if (!schema) schema = "";
    size_t n = strlen(schema) + 1 + strlen(t->head.name) + 1;
    if (n > 0x10000000) lm_raise(3, 569);
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)n);
    snprintf(out, n, "%s.%s", schema, t->head.name);
    if (!item_charset()) return out;
    char* conv = to_item_cs(out);
    mc_free(out);
    return conv;
}

void modi_send_insert(Table* table, const ROWID& rowid, Record* row) {
    if (suppressed()) return;
    int parti = key_hash(table, rowid, row);
    // Action 1 marks an insert. Cells follow in column order without numbers, so the receiver has
    // to count them.
    send_row_item("modi_send_insert", table, 1, parti, [&](MsgBuff*& cur) {
        put_head(cur, table, rowid);
        put_u16(cur, (uint16_t)row->col_num);
        put_cols(cur, table, row, nullptr, row->col_num, false, true);
    });
}

void modi_send_update(Table* table, const ROWID& rowid, Record* old_row, Record* new_row) {
    if (suppressed()) return;
    // The partition follows the new key values; the old ones travel in the body to identify the
    // row.
    int parti = key_hash(table, rowid, new_row);
    send_row_item("modi_send_update", table, 2, parti, [&](MsgBuff*& cur) {
        put_head(cur, table, rowid);
        put_u16(cur, (uint16_t)new_row->col_num);
        put_u16(cur, (uint16_t)table->modify_key_num);
        put_cols(cur, table, old_row, table->modify_key, table->modify_key_num, true, false);
        // Lists the columns the update set: with flags on columns 1 and 3 of 5, it holds 1 and 3
        // and u is 2. The count is written first, so the columns must be collected before any is
        // appended.
        int32_t assigned[2048];
        int u = 0;
        for (int i = 0; i < new_row->col_num && u < 2048; i++)
            if (rec_cells(new_row)[i].flags2 & CELL_ASSIGNED) assigned[u++] = i;
        put_u16(cur, (uint16_t)u);
        put_cols(cur, table, new_row, assigned, u, true, true);
        // 0xFFFF stands where the old row's column count would be and means that no full old row
        // follows.
        if (!log_supplement) {
            put_u16(cur, 0xFFFF);
        } else {
            put_u16(cur, (uint16_t)old_row->col_num);
            put_cols(cur, table, old_row, nullptr, old_row->col_num, true, true);
        }
    });
}

void modi_send_delete(Table* table, const ROWID& rowid, Record* old_row) {
    if (suppressed()) return;
    // There is no new row, so the old key decides; with an unchanged key this is the partition its
    // insert went to.
    int parti = key_hash(table, rowid, old_row);
    send_row_item("modi_send_delete", table, 3, parti, [&](MsgBuff*& cur) {
        put_head(cur, table, rowid);
        put_u16(cur, (uint16_t)table->modify_key_num);
        put_cols(cur, table, old_row, table->modify_key, table->modify_key_num, true, false);
        if (!log_supplement) {
            put_u16(cur, 0xFFFF);
        } else {
            put_u16(cur, (uint16_t)old_row->col_num);
            // Unlike in an update, the old row's cells carry no column numbers here.
            put_cols(cur, table, old_row, nullptr, old_row->col_num, false, true);
        }
    });
}
