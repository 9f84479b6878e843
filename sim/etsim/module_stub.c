/* A minimal 32-bit x86 shared object that stands in for the game's server
 * modules (qagame.mp.i386.so) and the bot library (omnibot_et.so) in the
 * demo installation: a real ELF that needs no other library. */
int etsim_module_stub(void) { return 0; }
