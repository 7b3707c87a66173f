/* lld places .init, .fini and .iplt after .text, where no ordering file reaches them: a start
   runs all three, so they go first, next to the ordered start-up path. */
SECTIONS
{
  .init : { KEEP (*(SORT_NONE(.init))) }
  .fini : { KEEP (*(SORT_NONE(.fini))) }
  .iplt : { *(.iplt) }
} INSERT BEFORE .text;
