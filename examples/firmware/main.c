/* Prints a few lines through the console register and checks a computed result. */
#include <stdint.h>

#define CONSOLE (*(volatile uint8_t*)0x10000000u)

static void putText(const char* text) {
    while (*text != '\0') {
        CONSOLE = (uint8_t)*text++;
    }
}

/* RV32I has no divide instruction either, so digits come from subtracting powers of ten. */
static void putDecimal(uint32_t value) {
    static const uint32_t powers[] = {1000000000u, 100000000u, 10000000u, 1000000u, 100000u,
                                      10000u,      1000u,      100u,      10u,      1u};
    int started = 0;
    for (unsigned k = 0; k < sizeof powers / sizeof powers[0]; ++k) {
        uint8_t digit = 0;
        while (value >= powers[k]) {
            value -= powers[k];
            ++digit;
        }
        if (digit != 0u || started || powers[k] == 1u) {
            CONSOLE = (uint8_t)('0' + digit);
            started = 1;
        }
    }
}

/* RV32I has no multiply instruction, so multiplication is shifts and adds. */
static uint32_t multiply(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    while (b != 0u) {
        if ((b & 1u) != 0u) {
            product += a;
        }
        a <<= 1;
        b >>= 1;
    }
    return product;
}

static uint32_t fibonacci(uint32_t n) {
    uint32_t previous = 0;
    uint32_t current = 1;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t next = previous + current;
        previous = current;
        current = next;
    }
    return previous;
}

/* Volatile so that the compiler keeps the loops instead of folding them into library calls. */
static volatile uint32_t fibonacciIndex = 30;
static volatile uint32_t squaresLimit = 100;

/* Written by main so that a debugger can read the results from memory. */
volatile uint32_t results[3];

int main(void) {
    putText("Hello from RV32I\n");
    const uint32_t fib = fibonacci(fibonacciIndex);
    putText("fib(30) = ");
    putDecimal(fib);
    putText("\n");
    uint32_t sum = 0;
    for (uint32_t k = 1; k <= squaresLimit; ++k) {
        sum += multiply(k, k);
    }
    putText("sum of squares 1..100 = ");
    putDecimal(sum);
    putText("\n");
    results[0] = fib;
    results[1] = sum;
    results[2] = 0x600DF00Du;
    return (fib == 832040u && sum == 338350u) ? 0 : 3;
}
