// placeholder: the run driver
#include "driver/driver.h"
namespace tarvik::driver {
int run(int, char**) { return 0; }
}
