#pragma once
// A JSON document written out while it is made, for listings of hundreds of thousands of rows:
// laid out byte for byte as QJsonDocument::Indented lays out the same document (four spaces a
// level, "key": value, every string escaped the same way), without holding it in memory.
// QJsonObject sorts its keys; callers give them in that order.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <vector>

class cli_json_writer_c {
public:
    // Writes to out (flushed in pieces, and at the end of the document).
    explicit cli_json_writer_c(FILE *out) : out_(out) { buffer_.reserve(flush_bytes + 4096); }
    // Collects the document in a buffer instead (tests).
    cli_json_writer_c() = default;
    ~cli_json_writer_c() { flush(); }
    cli_json_writer_c(const cli_json_writer_c &) = delete;
    cli_json_writer_c &operator=(const cli_json_writer_c &) = delete;

    // key is the member name inside an object, null for an array element or the document.
    void begin_object(const char *key = nullptr);
    void end_object();
    void begin_array(const char *key = nullptr);
    void end_array();
    void string(const char *key, const QString &text);
    void number(const char *key, int64_t value);
    void boolean(const char *key, bool value);
    void null(const char *key);

    // What was written so far without an output file.
    const QByteArray &text() const { return buffer_; }

    // text as a JSON string, quotes included: control characters as \uXXXX (\b \t \n \f \r
    // short), '"' and '\' escaped, a lone surrogate (half a UTF-16 pair) as U+FFFD, everything
    // else UTF-8.
    static void append_string(QByteArray &out, const QString &text);

private:
    static constexpr qsizetype flush_bytes = 256 * 1024; // written out once a row ends past this

    void start_value(const char *key);
    void close(char bracket);
    void flush();

    FILE *out_ = nullptr;
    QByteArray buffer_;
    std::vector<bool> has_items_; // per open object or array: something was written in it
};
