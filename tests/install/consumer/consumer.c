/* Calls one entry point of each library, linked at build time, as a host does. */
#include <stdio.h>

#include "velmo_explorer_compare.h"
#include "velmo_mesh_engine.h"
#include "velmo_stock_engine.h"
#include "velmo_toolpath.h"

int main(void)
{
    ToolpathView* view = tp_create();
    if (!view) {
        puts("tp_create failed");
        return 1;
    }
    tp_destroy(view);

    if (mesh_abi_version() != 5) {
        puts("mesh_abi_version is not 5");
        return 1;
    }

    StockEngine* stock = stock_create();
    if (!stock) {
        puts("stock_create failed");
        return 1;
    }
    stock_destroy(stock);

    /* No object of the compare extension lives, so it may be unloaded. */
    if (DllCanUnloadNow() != 0) {
        puts("DllCanUnloadNow does not answer S_OK");
        return 1;
    }
    puts("the four installed libraries answer");
    return 0;
}
