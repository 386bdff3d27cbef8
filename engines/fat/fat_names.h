#pragma once
// Names of FAT directory entries: 8.3 names in an OEM code page, long-name pieces, their checksum.

#include <cstdint>

class QString;

// The OEM code page 8.3 names are decoded in (936, 950, 932, 850, 437 or 720; others mean 936).
// Process-wide: the FAT scan sets it from the chosen language before it reads a volume.
void fat_set_code_page(int code_page);
// The code page that fits a language of language.ini: 936 for none.
int fat_code_page_for_language(const QString &language);

// The character of a code in a code page (one byte 0x80..0xFF or a lead/trail pair), 0 when the
// code has none.
char16_t fat_oem_char(int code_page, uint16_t code);

// Decodes the 11 name bytes of entry (with the case flags of byte 12) as "NAME.EXT" into out,
// NUL-terminated, in the chosen code page. Returns the number of units written.
int fat_decode_short_name(const uint8_t *entry, char16_t out[13]);

// Checksum of the 11 name bytes that ties long-name pieces to their short entry.
uint8_t fat_short_name_checksum(const uint8_t *name);

// The long name of a deleted short entry from the long-name slots that lay just before it
// (count slots of 32 bytes in disk order, the one next to the short entry last). Deletion
// overwrote the first byte of every slot and of the short name, so the pieces are taken by
// position (the last slot is piece 1) while they carry one checksum, and the name must end
// properly (a 0, then 0xFFFF padding). The short name's lost first byte is the one whose
// checksum matches. Returns that byte with the name in buf (256 units), or -1 for no long name.
int fat_deleted_long_name(const uint8_t *pieces, int count, const uint8_t *short_entry, char16_t *buf);

// Stores the 13 characters of a long-name piece at its place in buf (256 units). False when the
// piece is malformed or lies beyond the buffer (as every deleted piece does).
bool fat_take_lfn_piece(char16_t *buf, const uint8_t *entry);
