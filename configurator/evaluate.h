// The evaluation: commands applied to the edit buffers of a loaded CMOS
// data file. Only memory changes here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "data_file.h"
#include "def_file.h"

// Applies the `count` tokens to `buf`. Returns 0, or 1 when a token could
// not be evaluated (the pass goes on); any other failure ends the run.
// `dataFileName` only names the data in complaints (CmosData::subject).
int evaluateSelections(const Definition &def, int count, const char *const *tokens, CmosBuffers &buf,
                       const char *dataFileName);
// Every new password value among the tokens checked before anything is
// touched; a refused one ends the run.
void checkNewPasswords(int count, const char *const *tokens);
void setCmosBits(CmosBuffers &buf, uint32_t value, uint32_t mask, uint32_t offset);
void setEepromBits(CmosBuffers &buf, uint32_t value, uint32_t mask, uint32_t offset);
void refreshCmosCrc(CmosBuffers &buf);
uint16_t crc16CcittFalse(const uint8_t *bytes, size_t count);

// The token as diagnostics and complaints may show it: a password, glued
// to its option or command or after it, masked.
std::string shownToken(const char *const *tokens, int position);
