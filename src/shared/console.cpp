#include "shared/console.h"

#include <iostream>

namespace velmora {

void console_print(std::initializer_list<std::string_view> items) {
  bool first = true;
  for (std::string_view item : items) {
    if (!first) std::cout << ' ';
    std::cout << item;
    first = false;
  }
  std::cout << '\n';
  std::cout.flush();
}

}  // namespace velmora
