// The engine's text functions over byte strings.
//
// Positions that a caller sees start at 1 (Instr's start index is the one
// 0-based argument). Every function takes its strings by value and returns a
// new string or a number; none keeps state, and none reads outside its
// arguments whatever counts or positions it is given.
#pragma once

#include <string>

// The first n characters; the whole string when n exceeds its length, empty
// when n <= 0.
std::string Left(std::string s, int n);
// The last n characters; empty when n = 0 and when n, taken as unsigned,
// exceeds the length (so also for a negative n).
std::string Right(std::string s, int n);
// n characters from the 1-based pos (pos <= 0 means the first character);
// n = 0, or a negative n, means up to the end; empty when pos lies beyond the
// end.
std::string Mid(std::string s, int pos, int n);
// s with every occurrence of find replaced by rep, each search starting again
// at the beginning, so text that a replacement creates is replaced too
// ("aaa", "aa", "a" gives "a"). An empty find returns s unchanged. When that
// repeated search would never end (rep contains find, or the rewriting keeps
// recreating find without end) the result is the single left-to-right pass:
// every occurrence in s replaced once and the inserted text not searched again.
std::string Replace(std::string s, std::string find, std::string rep);
// 1-based position of the first occurrence of sub at or after the 0-based
// index start (an empty sub is found at start); 0 when there is none.
int Instr(std::string s, std::string sub, int start);
// s without leading and trailing blanks (32) and tabs (9); CR and LF stay.
std::string Trim(std::string s);
// A string of length 1 holding the character c (also for c = 0).
std::string Chr(int c);
// The first byte as a signed value, -128 to 127; 0 for the empty string.
int Asc(std::string s);
// The number of bytes.
int Len(std::string s);
// The n-th (1-based) piece of s between separators sep; a separator at either
// end of s is absorbed; an empty sep makes every character a piece. Empty when
// n <= 0 or there is no n-th piece.
std::string Field(std::string s, std::string sep, int n);
// s unchanged.
std::string CopyString(std::string s);
