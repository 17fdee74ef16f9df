// Ends one expansion of a member table: forgets every row kind and the table,
// so the next expansion defines them afresh. Kept in one place so a new row
// kind is added to the declaring and defining expansions alike.
// (No include guard: included once at the end of each expansion.)
#undef DO
#undef ASK
#undef NEW
#undef TDO
#undef TASK
#undef TNEW
#undef FIND
#undef TFIND
#undef MEMBER_TABLE
