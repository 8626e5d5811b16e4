#include "run/MediumModel.h"

namespace nlayered {

MediumModel Model;

}  // namespace nlayered
