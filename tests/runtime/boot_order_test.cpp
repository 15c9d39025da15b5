// The order of the start-up steps where it matters for correctness.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/startup.h"

namespace {

int step_at(const char* name) {
    size_t n = 0;
    const BootStep* s = boot_step_table(&n);
    for (size_t i = 0; i < n; i++)
        if (!strcmp(s[i].name, name)) return (int)i;
    return -1;
}

// No request can reach an XML routine before the XML libraries are ready.
TEST(BootOrder, XmlLibrariesBeforeTheListener) {
    int xml = step_at("init_xerces"), net = step_at("start_net_threads");
    ASSERT_GE(xml, 0);
    ASSERT_GE(net, 0);
    EXPECT_LT(xml, net);
    EXPECT_GT(xml, step_at("system_running"));
}

// Every node of a cluster makes its new database's system encryptor key from
// the cluster key: the key is read before the encryptors start.
TEST(BootOrder, ClusterKeyBeforeTheEncryptors) {
    int key = step_at("load_cluster_key"), enc = step_at("init_encryptor_mgr");
    ASSERT_GE(key, 0);
    EXPECT_LT(key, enc);
    EXPECT_LT(step_at("load_crypto_alg"), key);
}

}  // namespace
