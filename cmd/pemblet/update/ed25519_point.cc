// What the point checks share on every system: the scalar's bound.
#include "update/ed25519_point.h"

#include <algorithm>

namespace pemblet::update {

bool isCanonicalScalar(const ScalarEncoding& scalar) {
  // Compared from the most significant byte down.
  return std::lexicographical_compare(scalar.rbegin(), scalar.rend(), kGroupOrder.rbegin(),
                                      kGroupOrder.rend());
}

}  // namespace pemblet::update
