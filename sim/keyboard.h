// The simulated PC's keyboard: the one queue of keys typed and not yet
// read, and the feed further keys come from when the program looks past
// the queue's end.
//
// The feeds: a script (the --keys bytes, typed into the queue at power-on,
// and the late keys of a test), a stream (a host file descriptor read one
// key at a time, as the program asks) and the person at the machine (the
// monitor's window or terminal view, or the host's terminal).  The feeds
// that touch the host live on the host floor (host/key_feeds.h,
// apps/monitor.h); the keyboard itself never reads a descriptor nor waits
// on the host, it asks its feed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>

namespace sim {

// Keys typed and not yet read, oldest first: the bytes the PC's BIOS gives
// for them (ASCII, 0Dh for Enter, 00h then the scan code for a key without
// a character).
class KeyQueue {
public:
    void type(uint8_t key) { keys_.push_back(key); }
    void type(const std::string& keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }
    bool empty() const { return keys_.empty(); }
    size_t size() const { return keys_.size(); }
    uint8_t operator[](size_t index) const { return keys_[index]; }
    uint8_t take() {
        uint8_t key = keys_.front();
        keys_.pop_front();
        return key;
    }
    // The person's interrupt: the keys typed ahead are dropped.
    void clear() { keys_.clear(); }

private:
    std::deque<uint8_t> keys_;
};

// Where more keys come from.
class KeyFeed {
public:
    virtual ~KeyFeed() = default;
    enum Fetch {
        typed,  // keys have joined the queue
        none,   // none has come (with `wait`: the wait was cut short, the
                // run is being interrupted)
        ended,  // none ever will: every look at the keyboard from now on
                // is answered with Enter, as for an exhausted script
    };
    // Types the keys that have come into `keys`; with `wait`, waits for
    // one.  (A feed of recorded keys may wait without `wait` too, so that
    // its answer never depends on when the keys arrive.)
    virtual Fetch fetch(KeyQueue& keys, bool wait) = 0;
    // The program looked and found no key: a person is typing, and the
    // feed may give the host a moment rather than spin.
    virtual void idle() {}
    // The run starts: a feed that takes keys as they come (from a window's
    // events) types them into `keys` until end(); the host's terminal is
    // put in raw mode meanwhile.
    virtual void begin(KeyQueue& keys) { (void)keys; }
    virtual void end() {}
};

class Keyboard {
public:
    // `feed`: where keys come from once the queue is read; none: the
    // queue's keys, then Enter for every look (a script).
    explicit Keyboard(KeyFeed* feed = nullptr) : feed_(feed) {}

    // The key `index` places ahead, not taken and without waiting (but a
    // feed of recorded keys waits for its next one); -1 when none is there
    // yet.
    int peek(size_t index) {
        if (index < break_bytes_) return 0;
        index -= break_bytes_;
        while (queue_.size() <= index && !ended_) {
            KeyFeed::Fetch f = feed_ ? feed_->fetch(queue_, false) : KeyFeed::ended;
            if (f == KeyFeed::none) return -1;
            if (f == KeyFeed::ended) ended_ = true;
        }
        return index < queue_.size() ? queue_[index] : '\r';
    }
    // Whether a key is there; a look that finds none lets the feed idle.
    bool ready() {
        if (peek(0) >= 0) return true;
        if (feed_) feed_->idle();
        return false;
    }
    // Takes the next key, waiting for one: false when the wait was cut
    // short (the run is being interrupted) and no key is there.
    bool take(uint8_t& key) {
        if (break_bytes_ == 0 && queue_.empty() && !ended_) {
            KeyFeed::Fetch f = feed_ ? feed_->fetch(queue_, true) : KeyFeed::ended;
            if (f == KeyFeed::ended) ended_ = true;
            if (f == KeyFeed::none && queue_.empty()) return false;
        }
        if (break_bytes_ > 0) {
            --break_bytes_;
            key = 0;
        } else {
            key = queue_.empty() ? '\r' : queue_.take();
        }
        ++taken_;
        return true;
    }
    // Ctrl-Break, as the keyboard's BIOS buffers it: the two bytes 00h 00h,
    // ahead of every key typed.
    void press_break() { break_bytes_ = 2; }
    // Keys typed now, after those already in the queue.
    void type(const std::string& keys) { queue_.type(keys); }
    uint64_t taken() const { return taken_; }

    void begin() {
        if (feed_) feed_->begin(queue_);
    }
    void end() {
        if (feed_) feed_->end();
    }

private:
    KeyFeed* feed_ = nullptr;
    KeyQueue queue_;
    size_t break_bytes_ = 0;  // of a Ctrl-Break, not yet read
    bool ended_ = false;
    uint64_t taken_ = 0;
};

}  // namespace sim
