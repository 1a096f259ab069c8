#pragma once
// Library changes against the program's end. A change that writes more than
// one store file (an import: packs, processors, pipelines) first works out
// everything in memory, then writes its files one after the other; a quit must
// never land between two of them. The shutdown closes the gate before it stops
// anything: a change still working things out never begins writing (the
// library stays as it was), and one that is writing is waited for.
//
//   auto change = gate.track("the import of 120 items");
//   ... plan in memory ...
//   if (!change.begin_writing()) return stopped;   // the program is ending
//   ... write the files, without waiting on anything else ...
//                                                  // leaving: change ends
//   ...
//   auto report = gate.close();                    // the shutdown
//
// Thread rules: every member from any thread. close() blocks until the writes
// under way end: call it from a plain thread, never a runtime worker.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace brindlex::storage {

class StoreWriteGate {
 public:
  // The program's gate, closed by its shutdown.
  static StoreWriteGate& process();

  class Change {
   public:
    Change(Change&& o) noexcept : gate_(o.gate_), id_(o.id_) { o.gate_ = nullptr; }
    Change& operator=(Change&&) = delete;
    ~Change();
    // True: the change may write now, and close() waits for it. False: the
    // gate was closed first; nothing may be written.
    bool begin_writing();

   private:
    friend class StoreWriteGate;
    Change(StoreWriteGate* gate, std::uint64_t id) : gate_(gate), id_(id) {}
    StoreWriteGate* gate_;
    std::uint64_t id_;
  };

  // Registers a change described by `what`, not yet writing.
  Change track(std::string what);

  struct Report {
    std::vector<std::string> waited_for;  // changes that were writing
    std::vector<std::string> stopped;     // changes that had not begun writing
  };
  // Closes the gate for good, then waits for the changes that are writing.
  Report close();
  bool is_closed() const;

 private:
  struct Entry {
    std::string what;
    bool writing = false;
  };
  void leave(std::uint64_t id);
  bool start_writing(std::uint64_t id);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Entry> changes_;
};

}  // namespace brindlex::storage
