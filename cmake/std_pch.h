// The standard library headers that most of the tree includes, precompiled once per set of
// compile flags (cmake/VtrPch.cmake). Standard headers only: nothing of the project's own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
