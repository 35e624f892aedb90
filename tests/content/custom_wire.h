// The custom model catalogue (127) and the custom weapon list (223) read the
// way a client reads them, with readers of the tests' own (nothing of the
// server's writers is shared), for the in-process and end-to-end tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct WireModelFile {
  uint32_t crc = 0;
  int32_t size = 0;
  std::string name;
};

struct WireModel {
  int32_t key = 0;
  std::string name, label;
  std::vector<WireModelFile> files;
};

struct WireCataloguePacket {
  uint16_t count = 0;
  uint8_t flags = 0;
  std::vector<WireModel> entries;
};

struct WireWeapon {
  int id = 0, slot = 0, zero = 0;
  int32_t model = 0;
  int r = 0, g = 0, b = 0;
  std::string name, shot, reload, icon;
};

// Failure is sticky: once a read does not fit, ok() stays false and later reads give 0 or an empty
// string without moving, so a decoder can read on and check once at the end. It keeps a reference,
// so the packet must outlive it.
class WireReader {
 public:
  explicit WireReader(const std::vector<uint8_t>& p) : p_(p) {}
  bool ok() const { return ok_; }
  bool done() const { return at_ == p_.size(); }
  uint8_t u8() {
    if (!need(1)) return 0;
    return p_[at_++];
  }
  uint16_t u16() {
    uint16_t v = 0;
    // Copied because at_ may be unaligned; the bytes are taken in the machine's own order.
    if (need(2)) memcpy(&v, p_.data() + at_, 2), at_ += 2;
    return v;
  }
  int32_t i32() {
    int32_t v = 0;
    if (need(4)) memcpy(&v, p_.data() + at_, 4), at_ += 4;
    return v;
  }
  std::string counted() {
    size_t n = u8();
    // After a failed length byte n is 0, and need(0) still refuses because ok_ is already false.
    if (!need(n)) return {};
    std::string s(reinterpret_cast<const char*>(p_.data() + at_), n);
    at_ += n;
    return s;
  }

 private:
  bool need(size_t n) {
    // at_ never passes the size, so the subtraction cannot wrap.
    if (!ok_ || p_.size() - at_ < n) ok_ = false;
    return ok_;
  }
  const std::vector<uint8_t>& p_;
  size_t at_ = 0;
  bool ok_ = true;
};

// False unless the packet holds exactly its entries.
inline bool wire_catalogue_decode(const std::vector<uint8_t>& payload, WireCataloguePacket* out) {
  WireReader r(payload);
  out->count = r.u16();
  out->flags = r.u8();
  out->entries.clear();
  // A short packet ends the loop early, whatever count claims. The entry that failed is still
  // pushed, so the entries mean nothing when false is returned.
  for (int i = 0; i < out->count && r.ok(); ++i) {
    WireModel m;
    m.key = r.i32();
    m.name = r.counted();
    m.label = r.counted();
    int files = r.u8();
    for (int f = 0; f < files && r.ok(); ++f) {
      WireModelFile file;
      file.crc = static_cast<uint32_t>(r.i32());
      file.size = r.i32();
      file.name = r.counted();
      m.files.push_back(file);
    }
    out->entries.push_back(m);
  }
  return r.ok() && r.done();
}

// The count is one byte, so 255 weapons at most; false when an entry is cut short or bytes are
// left over.
inline bool wire_weapon_list_decode(const std::vector<uint8_t>& payload, std::vector<WireWeapon>* out) {
  WireReader r(payload);
  int count = r.u8();
  out->clear();
  for (int i = 0; i < count && r.ok(); ++i) {
    WireWeapon w;
    w.id = r.u8();
    w.slot = r.u8();
    w.zero = r.u8();
    w.model = r.i32();
    w.r = r.u8();
    w.g = r.u8();
    w.b = r.u8();
    w.name = r.counted();
    w.shot = r.counted();
    w.reload = r.counted();
    w.icon = r.counted();
    out->push_back(w);
  }
  return r.ok() && r.done();
}
