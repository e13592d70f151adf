// Component-wise path comparison, walking both texts in step without building component lists.
#include "common/path_equal.h"

namespace vorn {
namespace {

// Yields the components of a path one by one: the root ("/") first when the path is absolute,
// then every non-empty piece between separators, leaving out "." pieces except a leading one.
class ComponentCursor {
 public:
  explicit ComponentCursor(std::string_view path) : rest_(path) {
    if (!rest_.empty() && rest_.front() == '/') {
      pending_ = "/";
    } else if (rest_ == "." || rest_.starts_with("./")) {
      pending_ = ".";  // a leading "." stays a component of its own
      rest_.remove_prefix(1);
    }
  }

  // The next component, or an empty view at the end of the path.
  std::string_view next() {
    if (!pending_.empty()) {
      std::string_view component = pending_;
      pending_ = {};
      return component;
    }
    while (!rest_.empty()) {
      std::size_t start = rest_.find_first_not_of('/');
      if (start == std::string_view::npos) break;
      rest_.remove_prefix(start);
      std::size_t end = rest_.find('/');
      std::string_view piece = rest_.substr(0, end);
      rest_.remove_prefix(piece.size());
      if (piece != ".") return piece;
    }
    rest_ = {};
    return {};
  }

 private:
  std::string_view rest_;
  std::string_view pending_;
};

}  // namespace

bool paths_equal(std::string_view a, std::string_view b) {
  ComponentCursor left(a);
  ComponentCursor right(b);
  while (true) {
    std::string_view x = left.next();
    std::string_view y = right.next();
    if (x != y) return false;
    if (x.empty()) return true;
  }
}

}  // namespace vorn
