// The boolean demo program.

#include "demo/boolean_demo.h"
#include "host/runtime.h"

int main() {
  RunDemo();
  host::End(0);
}
