#pragma once
// The state of a rescue copy in GNU ddrescue's mapfile format: the medium cut into blocks, each
// not tried ('?'), not trimmed ('*'), not scraped ('/'), bad ('-') or rescued ('+'), plus the
// position, phase and pass the copy had reached. ddrescue, ddrescuelog and ddrescueview read it,
// and a copy started from ddrescue's map carries on where ddrescue stopped.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>

constexpr char rescue_non_tried = '?';
constexpr char rescue_non_trimmed = '*';
constexpr char rescue_non_scraped = '/';
constexpr char rescue_bad = '-';
constexpr char rescue_finished = '+';

struct rescue_block_s {
    uint64_t pos = 0;
    uint64_t size = 0;
    char status = rescue_non_tried;
};

class rescue_map_c {
public:
    // One block of size bytes, not tried.
    void reset(uint64_t size);
    // Reads a mapfile for a medium of size bytes. Areas it does not cover are not tried. 0, or
    // -1 with *error when the text is no mapfile or describes more than the medium holds.
    int parse(const QByteArray &text, uint64_t size, QString *error);
    // Reads the mapfile of a copy that may be shorter or longer than the map's domain (ddrescue
    // stopped with -s, or a copy cut short): what lies beyond the image is dropped, what the map
    // does not reach stays not tried.
    int parse_for_image(const QByteArray &text, uint64_t image_size, QString *error);
    // The mapfile text; the comment lines name the command line.
    QByteArray format(const QString &command_line) const;

    // Gives [pos, pos + size) the status (clipped to the medium); neighbours of one status merge.
    void mark(uint64_t pos, uint64_t size, char status);
    // The first block of status that ends after from, clipped to start at from; false when none.
    bool find(char status, uint64_t from, rescue_block_s &out) const;
    // Bytes and areas of one status.
    uint64_t bytes(char status) const;
    int areas(char status) const;
    uint64_t size() const { return size_; }

    // What the medium was when the map was started ("size 268435456 fingerprint 0=ab12..,..."),
    // kept in a comment line so that ddrescue reads the map as it always did; empty when the map
    // came from elsewhere (ddrescue's own).
    QByteArray source_identity;

    uint64_t current_pos = 0;
    char current_status = rescue_non_tried; // '?' copying, '*' trimming, '/' scraping, '-' retrying, '+' done
    int current_pass = 1;

private:
    int parse(const QByteArray &text, uint64_t size, QString *error, bool clip);
    std::map<uint64_t, rescue_block_s> blocks_; // by position; they tile [0, size_)
    uint64_t size_ = 0;
};

// Reads map_path, the mapfile of a rescue copy (an image file or device), so that from now on only
// what it marks rescued is read from that copy; the rest counts as unreadable sectors. 0, or -1
// with *error.
int rescue_map_read_through(const QString &copy, const QString &map_path, QString *error);
// The same with the map beside an image (IMAGE.map, where a rescue keeps it), when there is one.
int rescue_map_use_beside(const QString &image, QString *error);
