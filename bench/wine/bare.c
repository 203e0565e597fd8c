/* The bare start the Windows benchmark measures the shipped programs
 * against: a program that does nothing, importing KERNEL32 and msvcrt
 * only, as any MinGW C program does. */
int main(void)
{
    return 0;
}
