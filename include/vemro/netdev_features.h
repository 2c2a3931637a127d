/* Feature bits of a network device. */
#pragma once

#include <vemro/types.h>

typedef u64 netdev_features_t;
