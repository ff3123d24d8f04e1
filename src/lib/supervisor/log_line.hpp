#pragma once

// A log line that reaches its stream in one write. The supervisor's threads, the installer's and the
// engine's output readers all log to the shell's standard streams; a line written piece by piece can
// have another thread's line land inside it.

#include <ostream>
#include <sstream>

namespace velmor::supervisor {

class LogLine {
public:
    explicit LogLine(std::ostream &stream) : m_stream(stream) {}
    LogLine(const LogLine &) = delete;
    LogLine &operator=(const LogLine &) = delete;
    ~LogLine() { m_stream << m_text.str() << std::flush; }

    template <typename T>
    LogLine &operator<<(const T &value)
    {
        m_text << value;
        return *this;
    }
    LogLine &operator<<(std::ostream &(*manipulator)(std::ostream &))
    {
        m_text << manipulator;
        return *this;
    }

private:
    std::ostream &m_stream;
    std::ostringstream m_text;
};

}  // namespace velmor::supervisor
