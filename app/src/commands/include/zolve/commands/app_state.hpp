#pragma once

#include <map>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace zolve::commands {

// The application's shared values, one per type, which commands receive as
// state arguments. Filled during start-up before any page runs, then only
// read, so lookups need no lock (the values guard themselves).
class AppState {
  public:
    // False (and nothing changes) when a value of this type is already held.
    template <typename T>
    bool manage(T value) {
        const std::type_index key(typeid(T));
        if (values_.contains(key)) {
            return false;
        }
        values_.emplace(key, std::make_shared<T>(std::move(value)));
        return true;
    }

    // The held value of type T, or null.
    template <typename T>
    T* find() const {
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

  private:
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace zolve::commands
