// The per-request counting semaphore. Permits are only ever try-acquired: nothing waits for one.
//
//   std::optional<Permit> permit = semaphore.try_acquire();
//   if (!permit) return failure;   // none left
//   ...                            // the permit goes back when `permit` is destroyed
#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace vorn {

class PermitSemaphore {
 public:
  class Permit {
   public:
    explicit Permit(PermitSemaphore& owner) : owner_(&owner) {}
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (owner_) owner_->available_.fetch_add(1);
    }

   private:
    PermitSemaphore* owner_;
  };

  explicit PermitSemaphore(int permits) : available_(permits) {}

  std::optional<Permit> try_acquire() {
    int available = available_.load();
    while (available > 0) {
      if (available_.compare_exchange_weak(available, available - 1)) return Permit(*this);
    }
    return std::nullopt;
  }

  int available() const { return available_.load(); }

 private:
  std::atomic<int> available_;
};

inline constexpr int kRequestPermits = 4;

}  // namespace vorn
