#pragma once

#include <stdexcept>
#include <string>

// While Pellworth refines a tree it changes the node arrays without the interpreter lock;
// every method that reads or writes them refuses meanwhile. The mark is only set and cleared
// with the lock held, and this check runs with it held, so the check cannot race the mark.
template <typename Tree>
void requireNotRefining(const Tree& tree, const char* className) {
  if (tree.refinementsInProgress.held()) {
    throw std::runtime_error(std::string("this ") + className +
                             " is being refined by Pellworth in another thread; wait for that "
                             "call to return before using the tree");
  }
}
