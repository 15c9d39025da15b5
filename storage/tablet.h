// One copy of a store on the cluster: the node that holds it and its local
// store number there (index lets, table stores, position sets).
#pragma once

#include <cstdint>

struct Tablet {
    uint16_t node;
    uint32_t store;
};
