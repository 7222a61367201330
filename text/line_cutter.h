// line_cutter.h - bytes read in chunks cut into lines by the rule the
// device list file and the SMTP settings file share: LF ends a line, CR is
// dropped wherever it stands, bytes beyond the line's capacity are left out
// (the line is then marked cut), and a last line without LF counts when it
// holds anything.
//
// One cutter serves one file on one thread.
#ifndef TVN_TEXT_LINE_CUTTER_H
#define TVN_TEXT_LINE_CUTTER_H

#include <cstddef>
#include <functional>
#include <string>

namespace tvn::text {

class LineCutter {
 public:
  // Receives each line without its line end, and whether bytes beyond the
  // capacity were left out of it.  The line is the cutter's own buffer,
  // emptied after the call: a sink may overwrite it (a line may hold a
  // password); a buffer of a capacity up to 1024 bytes never moves, as it
  // is reserved whole.
  using LineSink = std::function<void(std::string& line, bool cut)>;

  LineCutter(std::size_t capacity, LineSink sink);

  // The chunks of one file in order; the lines do not depend on where the
  // chunks end.
  void Feed(const char* data, std::size_t size);
  // At the end of the file: hands over a last line without LF.
  void Finish();

 private:
  void EndLine();

  const std::size_t capacity_;
  const LineSink sink_;
  std::string line_;
  bool cut_ = false;
};

}  // namespace tvn::text

#endif  // TVN_TEXT_LINE_CUTTER_H
