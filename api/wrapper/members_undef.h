// Ends a member table's inclusion: the row macros and the table's name go.
// Included by members_declare.h and members_define.h; no include guard.

#undef CMD
#undef QUERY
#undef ENTITY
#undef TCMD
#undef TQUERY
#undef TENTITY
#undef WRAPPER_MEMBER_TABLE
