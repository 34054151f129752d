#pragma once

#include "recipes/receiptstore.h"

#include <QString>

// Recipe files in the store as the recipe manager writes them; only for tests
// that link m42recipes.
namespace RecipeFiles {

// A new recipe of that name holding only its description.
inline void makeRecipe(const QString& name, const QString& description = ReceiptStore::descriptionPlaceholder())
{
    ReceiptStore::writeNewDescription(ReceiptStore::receiptPath(name), description);
}

} // namespace RecipeFiles
